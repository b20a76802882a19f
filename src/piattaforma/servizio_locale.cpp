// The loopback HTTP server of servizio_locale.h over cpp-httplib.
//
// How connections are held. The library's own way, a thread for every
// connection that waits for its next request by looking at the socket every
// 10 ms, lets any local program that opens connections and sends nothing
// cost the process a thread and a share of a processor each, without
// bound. Here the library only parses and answers requests; the server
// around it holds the connections:
// - the library's listening loop accepts a connection and hands it over at
//   once (`Server::process_and_close_socket`);
// - one thread (`Teste`) holds every connection that has not yet sent the
//   whole head of its next request, all of them in one blocking wait on
//   their sockets (prese.h: no timer, no polling), and reads what arrives.
//   A connection whose head is not whole within the request's deadline is
//   closed; beyond IN_ATTESA_MASSIME the one that has waited longest is;
// - a connection whose head is whole goes to a bounded pool of workers
//   (`Lavoratori`), which serve its request, the library reading it from
//   the bytes already received and then from the socket, and hand a kept
//   alive connection back to the waiting thread.
// So an idle connection costs a socket and a few bytes, a late one a place
// in the wait until its deadline, and the page's call, its head whole at
// once, goes to a worker whatever others hold.

// The library listens with a queue of 5 connections by default: a burst of
// connections (the bridge's load test) must not be refused.
#define CPPHTTPLIB_LISTEN_BACKLOG 4096
// The library's waits on one socket by poll: with select, a socket numbered
// beyond FD_SETSIZE would be answered 500.
#define CPPHTTPLIB_USE_POLL
#include <httplib.h>

#include "piattaforma/servizio_locale.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "piattaforma/prese.h"

namespace parvex::piattaforma {

namespace {

using Orologio = std::chrono::steady_clock;

// A stream that falls this far behind is dropped rather than held in memory.
constexpr std::size_t EVENTI_IN_SOSPESO_MASSIMI = 65536;
// Connections waiting for a request's head; beyond, the longest waiting is
// closed.
constexpr std::size_t IN_ATTESA_MASSIME = 2048;
// A head longer than this is not a request of the page's: the connection is
// closed.
constexpr std::size_t TESTA_MASSIMA = 32 * 1024;
// Requests whose head is whole, waiting for a worker; beyond, the new one is
// closed.
constexpr std::size_t PRONTE_MASSIME = 2048;
// Workers, each serving one request at a time (an event stream holds one
// while it lasts); they are started as work comes and end after a while
// without any.
constexpr std::size_t LAVORATORI_MASSIMI = 256;
constexpr auto RIPOSO_LAVORATORE = std::chrono::seconds(30);
// Event streams open at once: each holds a worker, and half of the workers
// stay for the calls.
constexpr std::size_t FLUSSI_MASSIMI = LAVORATORI_MASSIMI / 2;

char minuscola(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string in_minuscolo(std::string s) {
  for (auto& c : s) c = minuscola(c);
  return s;
}

void chiudi_presa(socket_t s) {
  httplib::detail::shutdown_socket(s);
  httplib::detail::close_socket(s);
}

// Whether the bytes received hold a whole head: up to its empty line.
bool testa_intera(const std::string& ricevuto) {
  return ricevuto.find("\r\n\r\n") != std::string::npos || ricevuto.find("\n\n") != std::string::npos;
}

// A connection between requests: its socket, what it has sent of its next
// request, since when it waits for it.
struct InAttesa {
  socket_t presa;
  std::string ricevuto;
  Orologio::time_point dal = Orologio::now();
};

// The library's listening loop hands each connection over in place.
class SulPosto final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

class FlussoPresa;

// One connection while a worker serves it.
struct Connessione {
  socket_t presa;
  bool in_gestione = false;  // a handler runs: no deadline until its answer is sent
  bool chiusa = false;       // shut down by the watchdog
  bool da_chiudere = false;  // closed once its answer is sent
  FlussoPresa* flusso = nullptr;
  Orologio::time_point dal = Orologio::now();
};

// The deadline of a request that a worker reads. The library's read timeout
// starts again with each byte, so a client that sends its body one byte at a
// time would hold its worker for ever: a watchdog shuts down the connections
// whose request is late, waiting until the nearest deadline (or until one is
// set). The worker marks its own connection's state (the handlers run on it).
class Scadenze {
 public:
  explicit Scadenze(std::chrono::milliseconds limite) : limite_(limite) {}
  ~Scadenze() { ferma(); }

  void entra(Connessione* c) {
    {
      std::lock_guard<std::mutex> l(m_);
      connessioni_.insert(c);
    }
    sveglia_.notify_all();
  }
  // Before the connection's socket is closed or handed on: the watchdog no
  // longer touches it.
  void esce(Connessione* c) {
    std::lock_guard<std::mutex> l(m_);
    connessioni_.erase(c);
  }
  void segna(Connessione* c, bool gestione) {
    if (c == nullptr) return;
    {
      std::lock_guard<std::mutex> l(m_);
      c->in_gestione = gestione;
      c->dal = Orologio::now();
    }
    sveglia_.notify_all();
  }
  // Whether the watchdog shut the connection down.
  bool chiusa(const Connessione& c) {
    std::lock_guard<std::mutex> l(m_);
    return c.chiusa;
  }

  void avvia() {
    guardia_ = std::thread([this] {
      std::unique_lock<std::mutex> l(m_);
      while (!fine_) {
        const auto adesso = Orologio::now();
        std::optional<Orologio::time_point> prossima;
        for (Connessione* c : connessioni_) {
          if (c->in_gestione || c->chiusa) continue;
          if (adesso - c->dal >= limite_) {
            httplib::detail::shutdown_socket(c->presa);
            c->chiusa = true;
          } else if (!prossima || c->dal + limite_ < *prossima) {
            prossima = c->dal + limite_;
          }
        }
        if (prossima) {
          sveglia_.wait_until(l, *prossima);
        } else {
          sveglia_.wait(l);
        }
      }
    });
  }
  void ferma() {
    {
      std::lock_guard<std::mutex> l(m_);
      fine_ = true;
    }
    sveglia_.notify_all();
    if (guardia_.joinable()) guardia_.join();
  }

 private:
  const std::chrono::milliseconds limite_;
  std::mutex m_;
  std::condition_variable sveglia_;
  std::set<Connessione*> connessioni_;
  bool fine_ = false;
  std::thread guardia_;
};

// The connection the current thread serves.
thread_local Connessione* connessione_corrente = nullptr;

// A socket of the address's own, sent a byte to wake the waiting thread out
// of its wait: UDP, connected to itself, so that it takes only its own.
class Sveglia {
 public:
  ~Sveglia() {
    if (presa_ != INVALID_SOCKET) httplib::detail::close_socket(presa_);
  }
  bool apri() {
    presa_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (presa_ == INVALID_SOCKET) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    return ::bind(presa_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
           ::getsockname(presa_, reinterpret_cast<sockaddr*>(&a), &n) == 0 &&
           ::connect(presa_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void suona() {
    const char b = 0;
    httplib::detail::send_socket(presa_, &b, 1, 0);
  }
  // Only once the wait says there is something to take.
  void svuota() {
    char b[16];
    httplib::detail::read_socket(presa_, b, sizeof b, 0);
  }
  socket_t presa() const { return presa_; }

 private:
  socket_t presa_ = INVALID_SOCKET;
};

// The thread that holds the connections waiting for a request's head.
class Teste {
 public:
  Teste(std::chrono::milliseconds limite, std::function<void(InAttesa)> intera)
      : limite_(limite), intera_(std::move(intera)) {}
  ~Teste() { ferma(); }

  bool avvia() {
    if (!sveglia_.apri()) return false;
    try {
      filo_ = std::thread([this] { giro(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // A connection that waits from now (accepted, or its answer sent), with
  // what it has sent already of its next request; from any thread.
  void entra(socket_t presa, std::string ricevuto = {}) {
    bool suona = false;
    {
      std::lock_guard<std::mutex> l(m_);
      if (fine_) {
        chiudi_presa(presa);
        return;
      }
      nuove_.push_back(InAttesa{presa, std::move(ricevuto)});
      suona = !svegliata_;
      svegliata_ = true;
    }
    if (suona) sveglia_.suona();
  }

  // Closes every waiting connection; later ones are closed at once.
  void ferma() {
    bool suona = false;
    {
      std::lock_guard<std::mutex> l(m_);
      if (!fine_) suona = true;
      fine_ = true;
    }
    if (suona) sveglia_.suona();
    if (filo_.joinable()) filo_.join();
  }

 private:
  void giro() {
    std::list<InAttesa> attese;  // oldest first
    std::vector<Presa> prese;
    std::vector<bool> pronte;
    std::vector<std::list<InAttesa>::iterator> quali;
    char pezzo[16384];
    for (;;) {
      std::vector<InAttesa> nuove;
      {
        std::lock_guard<std::mutex> l(m_);
        if (fine_) break;
        nuove.swap(nuove_);
      }
      for (auto& n : nuove) {
        if (testa_intera(n.ricevuto)) {
          intera_(std::move(n));
        } else {
          attese.push_back(std::move(n));
        }
      }
      while (attese.size() > IN_ATTESA_MASSIME) {
        chiudi_presa(attese.front().presa);
        attese.pop_front();
      }
      // The late ones closed; the wait lasts until the next deadline.
      const auto adesso = Orologio::now();
      std::optional<Orologio::time_point> prossima;
      for (auto it = attese.begin(); it != attese.end();) {
        if (adesso - it->dal >= limite_) {
          chiudi_presa(it->presa);
          it = attese.erase(it);
          continue;
        }
        if (!prossima || it->dal + limite_ < *prossima) prossima = it->dal + limite_;
        ++it;
      }
      prese.assign(1, static_cast<Presa>(sveglia_.presa()));
      quali.clear();
      for (auto it = attese.begin(); it != attese.end(); ++it) {
        prese.push_back(static_cast<Presa>(it->presa));
        quali.push_back(it);
      }
      int attesa = -1;
      if (prossima) attesa = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*prossima - adesso).count());
      if (!attendi_prese(prese, pronte, attesa)) {
        // Not expected of a wait on valid sockets; a short pause rather than
        // a spin until it passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (pronte[0]) {
        sveglia_.svuota();
        std::lock_guard<std::mutex> l(m_);
        svegliata_ = false;
      }
      for (std::size_t i = 0; i < quali.size(); ++i) {
        if (!pronte[i + 1]) continue;
        auto it = quali[i];
        const auto n = httplib::detail::read_socket(it->presa, pezzo, sizeof pezzo, CPPHTTPLIB_RECV_FLAGS);
        if (n <= 0) {  // its end, or an error
          chiudi_presa(it->presa);
          attese.erase(it);
          continue;
        }
        it->ricevuto.append(pezzo, static_cast<std::size_t>(n));
        if (testa_intera(it->ricevuto)) {
          InAttesa c = std::move(*it);
          attese.erase(it);
          intera_(std::move(c));
        } else if (it->ricevuto.size() > TESTA_MASSIMA) {
          chiudi_presa(it->presa);
          attese.erase(it);
        }
      }
    }
    for (auto& a : attese) chiudi_presa(a.presa);
    std::lock_guard<std::mutex> l(m_);
    for (auto& n : nuove_) chiudi_presa(n.presa);
    nuove_.clear();
  }

  const std::chrono::milliseconds limite_;
  const std::function<void(InAttesa)> intera_;
  Sveglia sveglia_;
  std::mutex m_;
  std::vector<InAttesa> nuove_;
  bool svegliata_ = false;
  bool fine_ = false;
  std::thread filo_;
};

// The workers: started as requests come, at most LAVORATORI_MASSIMI, each
// waiting for the next request without a timer (a condition variable) and
// ending after RIPOSO_LAVORATORE without one.
class Lavoratori {
 public:
  explicit Lavoratori(std::function<void(InAttesa)> servi) : servi_(std::move(servi)) {}
  ~Lavoratori() { ferma(); }

  void metti(InAttesa c) {
    std::unique_lock<std::mutex> l(m_);
    if (fine_ || coda_.size() >= PRONTE_MASSIME) {
      l.unlock();
      chiudi_presa(c.presa);
      return;
    }
    coda_.push_back(std::move(c));
    if (liberi_ < coda_.size() && vivi_ < LAVORATORI_MASSIMI) {
      try {
        std::thread([this] { lavora(); }).detach();
        ++vivi_;
      } catch (const std::system_error&) {
        // No thread to be had: those alive take it in turn; with none, it is
        // closed.
        if (vivi_ == 0) {
          InAttesa x = std::move(coda_.back());
          coda_.pop_back();
          l.unlock();
          chiudi_presa(x.presa);
          return;
        }
      }
    }
    c_.notify_one();
  }

  // Closes the requests not yet taken and waits for those under way.
  void ferma() {
    std::unique_lock<std::mutex> l(m_);
    fine_ = true;
    for (auto& c : coda_) chiudi_presa(c.presa);
    coda_.clear();
    c_.notify_all();
    c_.wait(l, [&] { return vivi_ == 0; });
  }

 private:
  void lavora() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      ++liberi_;
      const bool c = c_.wait_for(l, RIPOSO_LAVORATORE, [&] { return fine_ || !coda_.empty(); });
      --liberi_;
      if (!c || coda_.empty()) break;
      InAttesa x = std::move(coda_.front());
      coda_.pop_front();
      l.unlock();
      servi_(std::move(x));
      l.lock();
    }
    --vivi_;
    c_.notify_all();
  }

  const std::function<void(InAttesa)> servi_;
  std::mutex m_;
  std::condition_variable c_;
  std::deque<InAttesa> coda_;
  std::size_t vivi_ = 0, liberi_ = 0;
  bool fine_ = false;
};

// A connection's request as the library reads it: the bytes received while
// it waited first, then the socket. What the library leaves of them (a
// request sent right behind) waits for the next.
class FlussoPresa final : public httplib::Stream {
 public:
  FlussoPresa(socket_t presa, std::string ricevuto, time_t lettura_s, time_t lettura_us, time_t scrittura_s,
              time_t scrittura_us)
      : presa_(presa),
        ricevuto_(std::move(ricevuto)),
        lettura_s_(lettura_s),
        lettura_us_(lettura_us),
        scrittura_s_(scrittura_s),
        scrittura_us_(scrittura_us) {}

  bool is_readable() const override {
    return letti_ < ricevuto_.size() || httplib::detail::select_read(presa_, lettura_s_, lettura_us_) > 0;
  }
  bool is_writable() const override {
    return httplib::detail::select_write(presa_, scrittura_s_, scrittura_us_) > 0 &&
           httplib::detail::is_socket_alive(presa_);
  }
  ssize_t read(char* ptr, size_t size) override {
    if (letti_ < ricevuto_.size()) {
      const std::size_t n = std::min(size, ricevuto_.size() - letti_);
      std::memcpy(ptr, ricevuto_.data() + letti_, n);
      letti_ += n;
      return static_cast<ssize_t>(n);
    }
    if (httplib::detail::select_read(presa_, lettura_s_, lettura_us_) <= 0) return -1;
    return httplib::detail::read_socket(presa_, ptr, size, CPPHTTPLIB_RECV_FLAGS);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return httplib::detail::send_socket(presa_, ptr, size, CPPHTTPLIB_SEND_FLAGS);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_remote_ip_and_port(presa_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_local_ip_and_port(presa_, ip, port);
  }
  socket_t socket() const override { return presa_; }

  std::string resto() const { return ricevuto_.substr(letti_); }
  // The bytes received and not yet read, and a way to drop some of them.
  std::size_t in_serbo() const { return ricevuto_.size() - letti_; }
  void salta(std::size_t n) { letti_ += std::min(n, in_serbo()); }

 private:
  socket_t presa_;
  std::string ricevuto_;
  std::size_t letti_ = 0;
  time_t lettura_s_, lettura_us_, scrittura_s_, scrittura_us_;
};

// The library's server: its listening loop hands each connection to
// `accolta`, and `servi` has it read and answer one request.
class Server final : public httplib::Server {
 public:
  std::function<void(socket_t)> accolta;

  FlussoPresa flusso(socket_t presa, std::string ricevuto) const {
    return FlussoPresa(presa, std::move(ricevuto), read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                       write_timeout_usec_);
  }
  bool servi(FlussoPresa& f, bool chiudi, bool& chiusa) { return process_request(f, chiudi, chiusa, nullptr); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    accolta(sock);
    return true;
  }
};

// One subscriber of the event stream.
struct Cliente {
  std::mutex m;
  std::condition_variable c;
  std::deque<std::string> coda;
  bool chiuso = false;
};

class Diffusore {
 public:
  void emetti(const std::string& blocco) {
    std::lock_guard<std::mutex> l(m_);
    for (const auto& cliente : clienti_) {
      std::lock_guard<std::mutex> lc(cliente->m);
      if (cliente->chiuso) continue;
      if (cliente->coda.size() >= EVENTI_IN_SOSPESO_MASSIMI)
        cliente->chiuso = true;
      else
        cliente->coda.push_back(blocco);
      cliente->c.notify_all();
    }
  }
  // Nothing when `massimi` are open already.
  std::shared_ptr<Cliente> iscrivi(std::size_t massimi) {
    auto c = std::make_shared<Cliente>();
    std::lock_guard<std::mutex> l(m_);
    if (clienti_.size() >= massimi) return nullptr;
    c->chiuso = chiusi_;  // one that comes after the end is closed at once
    clienti_.push_back(c);
    return c;
  }
  void cancella(const std::shared_ptr<Cliente>& c) {
    std::lock_guard<std::mutex> l(m_);
    clienti_.remove(c);
  }
  void chiudi_tutti() {
    std::lock_guard<std::mutex> l(m_);
    chiusi_ = true;
    for (const auto& cliente : clienti_) {
      std::lock_guard<std::mutex> lc(cliente->m);
      cliente->chiuso = true;
      cliente->c.notify_all();
    }
  }

 private:
  std::mutex m_;
  std::list<std::shared_ptr<Cliente>> clienti_;
  bool chiusi_ = false;
};

// The answer of a call, waited for by the connection's thread.
class Attesa {
 public:
  void metti(RispostaLocale r) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (r_) return;
      r_ = std::move(r);
    }
    c_.notify_all();
  }
  // Moved out, not copied (an inspection's answer may be tens of megabytes).
  RispostaLocale attendi() {
    std::unique_lock<std::mutex> l(m_);
    c_.wait(l, [&] { return r_.has_value(); });
    return std::move(*r_);
  }

 private:
  std::mutex m_;
  std::condition_variable c_;
  std::optional<RispostaLocale> r_;
};

RichiestaLocale richiesta_locale(const httplib::Request& req) {
  RichiestaLocale r;
  r.metodo = req.method;
  r.percorso = req.path;
  for (const auto& [k, v] : req.params) r.parametri.emplace_back(k, v);
  for (const auto& [k, v] : req.headers) r.intestazioni.emplace_back(in_minuscolo(k), v);
  return r;
}

void applica(const RispostaLocale& r, httplib::Response& res) {
  res.status = r.stato;
  for (const auto& [k, v] : r.intestazioni) res.set_header(k, v);
  if (!r.tipo.empty() || !r.corpo.empty()) res.set_content(r.corpo, r.tipo.empty() ? "text/plain" : r.tipo);
}

// The connection is closed once this answer is sent, and the answer says so.
void chiudi_dopo(httplib::Response& res) {
  res.set_header("Connection", "close");
  if (connessione_corrente) connessione_corrente->da_chiudere = true;
}

// A request refused before its body is read leaves that body on the
// connection, where it would be read as the next request: it is dropped when
// it came whole with the head, else the connection is closed after the
// answer.
void scarta_corpo(const httplib::Request& req, httplib::Response& res) {
  if (req.has_header("Transfer-Encoding")) return chiudi_dopo(res);
  if (!req.has_header("Content-Length")) return;
  const std::string v = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9' || n > (std::uint64_t{1} << 40)) return chiudi_dopo(res);
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v.empty()) return chiudi_dopo(res);
  if (n == 0) return;
  Connessione* c = connessione_corrente;
  if (c == nullptr || c->flusso == nullptr || c->flusso->in_serbo() < n) return chiudi_dopo(res);
  c->flusso->salta(static_cast<std::size_t>(n));
}

}  // namespace

struct ServizioLocale::Stato {
  explicit Stato(std::chrono::milliseconds limite)
      : scadenze(limite),
        teste(limite, [this](InAttesa c) { lavoratori.metti(std::move(c)); }),
        lavoratori([this](InAttesa c) { servi(std::move(c)); }) {}

  // One request of a connection, on a worker; the connection then waits for
  // its next one, unless it is to be closed.
  void servi(InAttesa c) {
    FlussoPresa f = server.flusso(c.presa, std::move(c.ricevuto));
    Connessione conn{c.presa};
    conn.dal = c.dal;
    conn.flusso = &f;
    scadenze.entra(&conn);
    connessione_corrente = &conn;
    bool chiusa = false;
    const bool ok = server.servi(f, fermando.load(), chiusa);
    connessione_corrente = nullptr;
    scadenze.esce(&conn);
    if (ok && !chiusa && !fermando.load() && !conn.chiusa && !conn.da_chiudere) {
      teste.entra(c.presa, f.resto());
    } else {
      chiudi_presa(c.presa);
    }
  }

  Opzioni o;
  Scadenze scadenze;
  Server server;
  Diffusore diffusore;
  Teste teste;
  Lavoratori lavoratori;
  std::thread ascolto;
  std::atomic<bool> ascolto_finito{false};
  std::atomic<bool> fermando{false};
  int porta = 0;
  bool fermato = false;
};

ServizioLocale::ServizioLocale() = default;

ServizioLocale::~ServizioLocale() {
  if (s_ && !s_->fermato) ferma();
}

Risultato<int> ServizioLocale::avvia(Opzioni opzioni) {
  s_ = std::make_unique<Stato>(opzioni.scadenza_richiesta);
  Stato& s = *s_;
  s.o = std::move(opzioni);
  Server& server = s.server;
  server.new_task_queue = [] { return new SulPosto; };
  server.accolta = [&s](socket_t presa) { s.teste.entra(presa); };
  // The listening loop's wait for a connection ends this often to look
  // whether the server stops (on Windows the library would look every 10 ms).
  server.set_idle_interval(1, 0);
  // No page of another origin may frame these pages: the page's commands
  // would run under its clicks.
  server.set_default_headers({{"Content-Security-Policy", "frame-ancestors 'none'"}, {"X-Frame-Options", "DENY"}});
  server.set_payload_max_length(s.o.corpo_massimo);
  server.set_keep_alive_max_count(100000);
  // Small answers go out at once instead of waiting for the peer's delayed
  // acknowledgement.
  server.set_tcp_nodelay(true);
  if (s.o.cartella_pagine && !server.set_mount_point("/", s.o.cartella_pagine->string()))
    return errore("cartella_pagine_non_trovata", s.o.cartella_pagine->string());

  // The deadline starts again once an answer is sent.
  server.set_logger([&s](const httplib::Request&, const httplib::Response&) {
    s.scadenze.segna(connessione_corrente, false);
  });

  server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    // The request has arrived whole: no deadline until its answer is sent.
    s.scadenze.segna(connessione_corrente, true);
    // Two lengths leave where the body ends to whichever reader: the library
    // would take the first. Nothing else of the request is looked at, and the
    // answer asks the client to close the connection, as below.
    if (req.get_header_value_count("Content-Length") > 1) {
      res.status = 400;
      chiudi_dopo(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(s.porta);
    if (req.get_header_value_count("Host") != 1 || (host != "127.0.0.1:" + p && host != "localhost:" + p)) {
      res.status = 403;
      scarta_corpo(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (s.o.accesso) {
      if (auto rifiuto = s.o.accesso(richiesta_locale(req))) {
        applica(*rifiuto, res);
        scarta_corpo(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST") {
      // The library reads a body without a length to the end of the
      // connection and inflates a compressed one, both without bound: a call
      // comes as plain bytes of a declared length, refused here before any
      // of it is read. The answer asks the client to close the connection:
      // what follows the headers is not a request.
      const std::string codifica = req.get_header_value("Content-Encoding");
      if (!codifica.empty() && codifica != "identity")
        res.status = 415;
      else if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length"))
        res.status = 411;
      if (res.status != -1) {
        chiudi_dopo(res);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  if (s.o.pagina) {
    server.Get(R"(/(?!ponte/).*)", [&s](const httplib::Request& req, httplib::Response& res) {
      auto r = s.o.pagina(richiesta_locale(req));
      if (!r) {
        res.status = 404;
        return;
      }
      applica(*r, res);
    });
  }

  for (const auto& [percorso, gestore] : s.o.chiamate) {
    server.Post(percorso, [g = gestore](const httplib::Request& req, httplib::Response& res) {
      auto attesa = std::make_shared<Attesa>();
      g(richiesta_locale(req), req.body, [attesa](RispostaLocale r) { attesa->metti(std::move(r)); });
      applica(attesa->attendi(), res);
    });
  }

  server.Get("/ponte/eventi", [&s](const httplib::Request&, httplib::Response& res) {
    // Each stream holds a worker while it lasts.
    auto cliente = s.diffusore.iscrivi(FLUSSI_MASSIMI);
    if (!cliente) {
      res.status = 503;
      return;
    }
    if (s.o.flusso) s.o.flusso(true);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [cliente, primo = true](size_t, httplib::DataSink& sink) mutable {
          if (primo) {
            // A comment: the subscription is in place before the first event.
            primo = false;
            const std::string saluto = ": iscritto\n\n";
            return sink.write(saluto.data(), saluto.size());
          }
          std::string blocco;
          {
            std::unique_lock<std::mutex> l(cliente->m);
            cliente->c.wait_for(l, std::chrono::seconds(1), [&] { return cliente->chiuso || !cliente->coda.empty(); });
            if (cliente->chiuso) return false;
            while (!cliente->coda.empty()) {
              blocco += cliente->coda.front();
              cliente->coda.pop_front();
            }
          }
          // Without events, a keep-alive comment, so that a client that went
          // is noticed.
          if (blocco.empty()) blocco = ":\n\n";
          return sink.is_writable() && sink.write(blocco.data(), blocco.size());
        },
        [&s, cliente](bool) {
          s.diffusore.cancella(cliente);
          if (s.o.flusso) s.o.flusso(false);
        });
  });

  s.porta = s.o.porta == 0 ? server.bind_to_any_port("127.0.0.1")
                           : (server.bind_to_port("127.0.0.1", s.o.porta) ? s.o.porta : -1);
  if (s.porta <= 0) return errore("porta_non_disponibile");
  if (!s.teste.avvia()) return errore("ascolto_non_avviato");
  s.scadenze.avvia();
  s.ascolto = std::thread([&s] {
    s.server.listen_after_bind();
    s.ascolto_finito.store(true);
  });
  // A stop that comes before the listening loop runs is lost, and the loop
  // then waits for connections for ever: the port is handed out only once it
  // runs.
  while (!server.is_running() && !s.ascolto_finito.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) {
    s.ascolto.join();
    s.fermato = true;
    s.teste.ferma();
    s.lavoratori.ferma();
    s.scadenze.ferma();
    return errore("ascolto_non_avviato");
  }
  return s.porta;
}

void ServizioLocale::emetti(const std::string& nome, const std::string& dati) {
  if (!s_) return;
  s_->diffusore.emetti("event: " + nome + "\ndata: " + dati + "\n\n");
}

void ServizioLocale::ferma() {
  if (!s_ || s_->fermato) return;
  s_->fermato = true;
  s_->fermando.store(true);  // a request under way is answered, then its connection closed
  s_->diffusore.chiudi_tutti();
  s_->server.stop();
  if (s_->ascolto.joinable()) s_->ascolto.join();
  s_->teste.ferma();
  s_->lavoratori.ferma();
  s_->scadenze.ferma();
}

}  // namespace parvex::piattaforma
