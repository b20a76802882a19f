// parvex-ponte: the command interface served over loopback HTTP, for browser
// tests and scripts only (never installed, never part of what a user runs).
//
//   parvex-ponte [--porta N] [--pagine [CARTELLA]] [--aggiornamenti URL [--certificati FILE]]
//
// --pagine alone serves the page table built into the program, with a folder
// that folder's files. --aggiornamenti points the update check at a test
// server (an https:// address), --certificati names the certificate
// authorities it trusts for it.
//
// It binds 127.0.0.1 (port 0: any free port), prints one line
// "http://127.0.0.1:PORT/?gettone=TOKEN" and serves until SIGTERM or until
// its standard input closes. Standard output carries that line alone: the log
// lines go to standard error, so a caller that reads the address and leaves
// standard output unread never stalls the commands that write to the log.
//   POST /ponte/invoca   X-Gettone: TOKEN, body {"comando": NAME, "argomenti": {...}}
//                        -> 200 {"ok": ANSWER} or {"errore": TEXT}; 400 for another body
//   GET  /ponte/eventi?gettone=TOKEN -> Server-Sent Events, every event to every client
// A missing or wrong token, or a Host other than 127.0.0.1:PORT or
// localhost:PORT, answers 403; a body over 16 MiB 413, a compressed one 415,
// one without a Content-Length (chunked, or up to the connection's end) 411;
// other paths 404, except the page at "/": with --pagine alone the page files
// embedded in the program (the same table the window serves), with a folder
// after it the files of that folder. A request with more than one Host
// header answers 403 too.
//
// Each connection runs on a thread of its own, so that slow clients and long
// calls (an open event stream holds its connection) never keep another call
// waiting; a request must arrive whole, headers and body, within
// SCADENZA_RICHIESTA of the moment its connection waits for it, or the
// connection is closed; the listening queue holds a burst of connections.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "comandi/smista.h"
#include "comune/json.h"
#include "finestra/pagine.h"
#include "installazione/aggiornamenti.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace {

using parvex::Json;
namespace comandi = parvex::comandi;

constexpr std::size_t CORPO_MASSIMO = 16u * 1024 * 1024;
// A client that falls this far behind is dropped rather than held in memory.
constexpr std::size_t EVENTI_IN_SOSPESO_MASSIMI = 65536;

// From the moment a connection waits for a request (accepted, or its
// previous answer sent) to the moment the request's handler starts.
constexpr auto SCADENZA_RICHIESTA = std::chrono::seconds(10);
// The library listens with a queue of 5 connections: the listening socket
// is told again, with this length, once it is bound.
constexpr int CODA_DI_ASCOLTO = 4096;

std::atomic<bool> fine_richiesta{false};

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

// The deadline of every request. The library's read timeout starts again
// with each byte, so a client that sends one byte at a time would hold its
// connection for ever: a watchdog looks at the process's connections to the
// port every 200 ms and shuts down those whose request is late. Connections
// are told apart by the client's port (every client is on 127.0.0.1); the
// socket calls come with the HTTP library's headers.
class Scadenze {
 public:

  // The handler of the connection's request has started: no deadline until
  // its answer is sent.
  void in_gestione(int porta_cliente) { segna(porta_cliente, true); }
  // The answer is sent: the next request's deadline starts.
  void risposta_inviata(int porta_cliente) { segna(porta_cliente, false); }

  void avvia(int porta) {
    porta_ = porta;
    // It runs until the process ends: the server's end waits for late
    // requests to reach their deadline.
    std::thread([this] {
      for (;;) {
        controlla();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }).detach();
  }

 private:
  struct Stato {
    int descrittore = -1;
    bool in_gestione = false;
    bool chiusa = false;
    std::chrono::steady_clock::time_point dal = std::chrono::steady_clock::now();
  };

  void segna(int porta_cliente, bool gestione) {
    std::lock_guard<std::mutex> l(m_);
    Stato& s = stati_[porta_cliente];
    s.in_gestione = gestione;
    s.dal = std::chrono::steady_clock::now();
  }

  // The client's port of a connection to our port, or -1.
  int porta_cliente(int fd) const {
    sockaddr_in mio{}, suo{};
    socklen_t n = sizeof mio;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mio), &n) != 0 || mio.sin_family != AF_INET ||
        ntohs(mio.sin_port) != porta_)
      return -1;
    n = sizeof suo;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&suo), &n) != 0 || suo.sin_family != AF_INET) return -1;
    return ntohs(suo.sin_port);
  }

  void controlla() {
    std::map<int, int> viste;  // client's port -> descriptor
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), fine; !ec && it != fine; it.increment(ec)) {
      int fd = -1;
      try {
        fd = std::stoi(it->path().filename().string());
      } catch (...) {
        continue;
      }
      const int pc = porta_cliente(fd);
      if (pc >= 0) viste[pc] = fd;
    }
    const auto adesso = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> l(m_);
    for (auto it = stati_.begin(); it != stati_.end();) {
      // A connection marked by its handler before any look saw it is kept
      // for the next look; one that has gone goes.
      const bool mai_vista = it->second.descrittore < 0;
      if (!viste.count(it->first) && (!mai_vista || adesso - it->second.dal > std::chrono::minutes(1)))
        it = stati_.erase(it);
      else
        ++it;
    }
    for (const auto& [pc, fd] : viste) {
      Stato& s = stati_[pc];
      if (s.descrittore < 0) s.descrittore = fd;                        // first seen
      else if (s.descrittore != fd) s = Stato{fd, false, false, adesso};  // another connection
      if (s.in_gestione || s.chiusa || adesso - s.dal < SCADENZA_RICHIESTA) continue;
      // Still the same connection? A descriptor closed and reused since the
      // listing belongs to another client.
      if (porta_cliente(fd) == pc) ::shutdown(fd, SHUT_RDWR);
      s.chiusa = true;
    }
  }

  int porta_ = 0;
  std::mutex m_;
  std::map<int, Stato> stati_;
};

extern "C" void su_sigterm(int) { fine_richiesta.store(true); }

// One subscriber of the event stream.
struct Cliente {
  std::mutex m;
  std::condition_variable c;
  std::deque<std::string> coda;
  bool chiuso = false;
};

class Diffusore final : public parvex::DestinazioneEventi {
 public:
  void emetti(const std::string& nome, const Json& payload) override {
    const std::string blocco = "event: " + nome + "\ndata: " + parvex::json_compatto(payload) + "\n\n";
    std::lock_guard<std::mutex> l(m_);
    for (const auto& cliente : clienti_) {
      std::lock_guard<std::mutex> lc(cliente->m);
      if (cliente->chiuso) continue;
      if (cliente->coda.size() >= EVENTI_IN_SOSPESO_MASSIMI) {
        cliente->chiuso = true;
      } else {
        cliente->coda.push_back(blocco);
      }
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

// The reply channel of one HTTP request: the handler waits for it.
class RispostaAttesa final : public comandi::Risposta {
 public:
  void ok(const std::string& json) override {
    std::string corpo;
    corpo.reserve(json.size() + 7);
    corpo.append("{\"ok\":").append(json).append("}");
    metti(std::move(corpo));
  }
  void errore(const std::string& testo) override { metti(parvex::json_compatto(Json{{"errore", testo}})); }
  // The body, once: it is moved out, not copied (an inspection's answer may
  // be tens of megabytes).
  std::string attendi() {
    std::unique_lock<std::mutex> l(m_);
    c_.wait(l, [&] { return corpo_.has_value(); });
    return std::move(*corpo_);
  }

 private:
  void metti(std::string corpo) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (corpo_) return;
      corpo_ = std::move(corpo);
    }
    c_.notify_all();
  }
  std::mutex m_;
  std::condition_variable c_;
  std::optional<std::string> corpo_;
};

std::optional<std::string> nuovo_gettone() {
  std::uint8_t caso[16];
  if (!parvex::piattaforma::byte_casuali(caso).ok()) return std::nullopt;
  std::string t;
  for (auto b : caso) {
    t += "0123456789abcdef"[b >> 4];
    t += "0123456789abcdef"[b & 15];
  }
  return t;
}

// Compared in full whatever the first difference.
bool uguali(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

int uso() {
  std::cerr << "uso: parvex-ponte [--porta N] [--pagine [CARTELLA]] [--aggiornamenti URL [--certificati FILE]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  parvex::imposta_eco_log(parvex::EcoLog::errori);
  int porta = 0;
  std::optional<std::string> pagine;
  bool pagine_incluse = false;
  std::optional<std::string> aggiornamenti;
  std::optional<std::string> certificati;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--porta" && i + 1 < argc) {
      try {
        porta = std::stoi(argv[++i]);
      } catch (...) {
        return uso();
      }
      if (porta < 0 || porta > 65535) return uso();
    } else if (a == "--pagine") {
      if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
        pagine = argv[++i];
      else
        pagine_incluse = true;
    } else if (a == "--aggiornamenti" && i + 1 < argc) {
      aggiornamenti = argv[++i];
    } else if (a == "--certificati" && i + 1 < argc) {
      certificati = argv[++i];
    } else {
      return uso();
    }
  }
  if (certificati && !aggiornamenti) return uso();
  if (aggiornamenti) {
    parvex::ImpostazioniControllo controllo;
    controllo.indirizzo = *aggiornamenti;
    if (certificati) controllo.certificati_ca = parvex::piattaforma::percorso_da_testo(*certificati);
    parvex::imposta_controllo_per_prova(controllo);
  }
  const auto gettone = nuovo_gettone();
  if (!gettone) {
    std::cerr << "parvex-ponte: nessun numero casuale dal sistema\n";
    return 1;
  }

  auto diffusore = std::make_shared<Diffusore>();
  comandi::Smistatore smistatore(comandi::Applicazione{diffusore}, comandi::esecutore_crescente());

  httplib::Server server;
  server.new_task_queue = [] { return new ThreadPerConnessione; };
  server.set_payload_max_length(CORPO_MASSIMO);
  server.set_keep_alive_max_count(100000);
  // Small answers go out at once instead of waiting for the peer's delayed
  // acknowledgement.
  server.set_tcp_nodelay(true);
  int presa_di_ascolto = -1;
  server.set_socket_options([&](socket_t presa) {
    httplib::default_socket_options(presa);
    presa_di_ascolto = presa;
  });
  if (pagine && !server.set_mount_point("/", *pagine)) {
    std::cerr << "parvex-ponte: cartella delle pagine non trovata: " << *pagine << "\n";
    return 1;
  }

  Scadenze scadenze;
  server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    scadenze.risposta_inviata(req.remote_port);
  });

  if (pagine_incluse) {
    server.Get(R"(/(?!ponte/).*)", [&](const httplib::Request& req, httplib::Response& res) {
      scadenze.in_gestione(req.remote_port);
      auto f = parvex::finestra::servi_pagina(parvex::finestra::tabella_pagine(), req.path);
      if (!f) {
        res.status = 404;
        return;
      }
      res.set_content(std::move(f->corpo), std::string(f->tipo));
    });
  }

  int porta_effettiva = 0;
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(porta_effettiva);
    if (req.get_header_value_count("Host") != 1 || (host != "127.0.0.1:" + p && host != "localhost:" + p)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/ponte/", 0) == 0) {
      const std::string dato =
          req.path == "/ponte/eventi" ? req.get_param_value("gettone") : req.get_header_value("X-Gettone");
      if (!uguali(dato, *gettone)) {
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST" && req.path == "/ponte/invoca") {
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

  server.Post("/ponte/invoca", [&](const httplib::Request& req, httplib::Response& res) {
    scadenze.in_gestione(req.remote_port);
    auto letto = comandi::leggi_json_pagina(req.body);
    auto chiamata = letto ? comandi::leggi_chiamata(std::move(*letto)) : letto.errore_da_passare();
    if (!chiamata) {
      res.status = 400;
      return;
    }
    const std::string nome = chiamata->nome;
    auto risposta = std::make_shared<RispostaAttesa>();
    chiamata->risposta = risposta;
    if (!smistatore.smista_comando(std::move(*chiamata))) risposta->errore(comandi::testo_comando_sconosciuto(nome));
    res.body = risposta->attendi();
    res.set_header("Content-Type", "application/json");
  });

  server.Get("/ponte/eventi", [&](const httplib::Request& req, httplib::Response& res) {
    scadenze.in_gestione(req.remote_port);
    auto cliente = diffusore->iscrivi();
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
          if (blocco.empty()) {
            // A keep-alive comment, so that a client that went is noticed.
            blocco = ":\n\n";
          }
          return sink.is_writable() && sink.write(blocco.data(), blocco.size());
        },
        [diffusore, cliente](bool) { diffusore->cancella(cliente); });
  });

  porta_effettiva = porta == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", porta) ? porta : -1);
  if (porta_effettiva <= 0) {
    std::cerr << "parvex-ponte: porta non disponibile\n";
    return 1;
  }
  if (presa_di_ascolto < 0 || ::listen(presa_di_ascolto, CODA_DI_ASCOLTO) != 0) {
    std::cerr << "parvex-ponte: coda di ascolto non impostata\n";
    return 1;
  }

  scadenze.avvia(porta_effettiva);
  std::signal(SIGTERM, su_sigterm);
  std::atomic<bool> ascolto_finito{false};
  std::thread ascolto([&] {
    server.listen_after_bind();
    ascolto_finito.store(true);
  });
  // A stop that comes before the listening loop runs is lost, and the loop
  // then waits for connections for ever: the address goes out, and the end
  // is looked for, only once it runs.
  while (!server.is_running() && !ascolto_finito.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) {
    ascolto.join();
    std::cerr << "parvex-ponte: ascolto non avviato\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << porta_effettiva << "/?gettone=" << *gettone << std::endl;

  // Standard input closing ends the run as SIGTERM does.
  std::thread ingresso([] {
    char b[256];
    while (std::fread(b, 1, sizeof b, stdin) > 0) {
    }
    fine_richiesta.store(true);
  });
  ingresso.detach();
  while (!fine_richiesta.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  diffusore->chiudi_tutti();
  server.stop();
  ascolto.join();
  // Tasks may still run on the executor's threads: leave without running
  // the destructors of what they use.
  std::fflush(stdout);
  std::_Exit(0);
}
