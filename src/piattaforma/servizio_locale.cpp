// The loopback HTTP server of servizio_locale.h over cpp-httplib.

// The library listens with a queue of 5 connections by default: a burst of
// connections (the bridge's load test) must not be refused.
#define CPPHTTPLIB_LISTEN_BACKLOG 4096
#include <httplib.h>

#include "piattaforma/servizio_locale.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace parvex::piattaforma {

namespace {

// A stream that falls this far behind is dropped rather than held in memory.
constexpr std::size_t EVENTI_IN_SOSPESO_MASSIMI = 65536;

char minuscola(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string in_minuscolo(std::string s) {
  for (auto& c : s) c = minuscola(c);
  return s;
}

// A thread for every connection. Once the server stops, its end waits for
// the connections under way: a call in progress still gets its answer (the
// event streams are closed first, late requests end at their deadline).
class ThreadPerConnessione final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> l(stato_->m);
      ++stato_->attive;
    }
    auto eseguito = [stato = stato_, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> l(stato->m);
      if (--stato->attive == 0) stato->c.notify_all();
    };
    try {
      std::thread(eseguito).detach();
    } catch (const std::system_error&) {
      eseguito();  // no thread to be had: served here, before the next accept
    }
  }
  void shutdown() override {
    std::unique_lock<std::mutex> l(stato_->m);
    stato_->c.wait(l, [&] { return stato_->attive == 0; });
  }

 private:
  struct Stato {
    std::mutex m;
    std::condition_variable c;
    std::size_t attive = 0;
  };
  std::shared_ptr<Stato> stato_ = std::make_shared<Stato>();
};

// One connection while its thread serves it.
struct Connessione {
  socket_t presa;
  bool in_gestione = false;  // a handler runs: no deadline until its answer is sent
  bool chiusa = false;
  std::chrono::steady_clock::time_point dal = std::chrono::steady_clock::now();
};

// The deadline of every request. The library's read timeout starts again with
// each byte, so a client that sends one byte at a time would hold its
// connection for ever: a watchdog looks at the connections every 200 ms and
// shuts down those whose request is late. The connection's thread marks its
// own state (the handlers run on it).
class Scadenze {
 public:
  explicit Scadenze(std::chrono::milliseconds limite) : limite_(limite) {}
  ~Scadenze() { ferma(); }

  void entra(Connessione* c) {
    std::lock_guard<std::mutex> l(m_);
    connessioni_.insert(c);
  }
  // Before the connection's socket is closed: the watchdog no longer
  // touches it.
  void esce(Connessione* c) {
    std::lock_guard<std::mutex> l(m_);
    connessioni_.erase(c);
  }
  void segna(Connessione* c, bool gestione) {
    if (c == nullptr) return;
    std::lock_guard<std::mutex> l(m_);
    c->in_gestione = gestione;
    c->dal = std::chrono::steady_clock::now();
  }

  void avvia() {
    guardia_ = std::thread([this] {
      std::unique_lock<std::mutex> l(m_);
      while (!fine_) {
        const auto adesso = std::chrono::steady_clock::now();
        for (Connessione* c : connessioni_) {
          if (c->in_gestione || c->chiusa || adesso - c->dal < limite_) continue;
          httplib::detail::shutdown_socket(c->presa);
          c->chiusa = true;
        }
        sveglia_.wait_for(l, std::chrono::milliseconds(200));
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

// The library's server with each connection registered with the deadlines
// while its thread serves it. The body is the library's own handling of a
// connection (process_and_close_socket), with the registration around it.
class Server final : public httplib::Server {
 public:
  explicit Server(Scadenze& scadenze) : scadenze_(scadenze) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    Connessione c{sock};
    scadenze_.entra(&c);
    connessione_corrente = &c;
    const bool ret = httplib::detail::process_server_socket(
        svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
        write_timeout_sec_, write_timeout_usec_,
        [this](httplib::Stream& strm, bool close_connection, bool& connection_closed) {
          return process_request(strm, close_connection, connection_closed, nullptr);
        });
    connessione_corrente = nullptr;
    scadenze_.esce(&c);
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return ret;
  }

  Scadenze& scadenze_;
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
  std::shared_ptr<Cliente> iscrivi() {
    auto c = std::make_shared<Cliente>();
    std::lock_guard<std::mutex> l(m_);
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

}  // namespace

struct ServizioLocale::Stato {
  explicit Stato(std::chrono::milliseconds limite) : scadenze(limite), server(scadenze) {}
  Opzioni o;
  Scadenze scadenze;
  Server server;
  Diffusore diffusore;
  std::thread ascolto;
  std::atomic<bool> ascolto_finito{false};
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
  httplib::Server& server = s.server;
  server.new_task_queue = [] { return new ThreadPerConnessione; };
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
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(s.porta);
    if (req.get_header_value_count("Host") != 1 || (host != "127.0.0.1:" + p && host != "localhost:" + p)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (s.o.accesso) {
      if (auto rifiuto = s.o.accesso(richiesta_locale(req))) {
        applica(*rifiuto, res);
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
        res.set_header("Connection", "close");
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
    auto cliente = s.diffusore.iscrivi();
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
  s_->diffusore.chiudi_tutti();
  s_->server.stop();
  if (s_->ascolto.joinable()) s_->ascolto.join();
  s_->scadenze.ferma();
}

}  // namespace parvex::piattaforma
