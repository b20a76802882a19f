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
// after it the files of that folder.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <list>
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

std::atomic<bool> fine_richiesta{false};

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
    clienti_.push_back(c);
    return c;
  }
  void cancella(const std::shared_ptr<Cliente>& c) {
    std::lock_guard<std::mutex> l(m_);
    clienti_.remove(c);
  }
  void chiudi_tutti() {
    std::lock_guard<std::mutex> l(m_);
    for (const auto& cliente : clienti_) {
      std::lock_guard<std::mutex> lc(cliente->m);
      cliente->chiuso = true;
      cliente->c.notify_all();
    }
  }

 private:
  std::mutex m_;
  std::list<std::shared_ptr<Cliente>> clienti_;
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
  // Each open event stream and each waiting call holds a thread.
  server.new_task_queue = [] { return new httplib::ThreadPool(96); };
  server.set_payload_max_length(CORPO_MASSIMO);
  server.set_keep_alive_max_count(100000);
  // Small answers go out at once instead of waiting for the peer's delayed
  // acknowledgement.
  server.set_tcp_nodelay(true);
  if (pagine && !server.set_mount_point("/", *pagine)) {
    std::cerr << "parvex-ponte: cartella delle pagine non trovata: " << *pagine << "\n";
    return 1;
  }

  if (pagine_incluse) {
    server.Get(R"(/(?!ponte/).*)", [](const httplib::Request& req, httplib::Response& res) {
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
    if (host != "127.0.0.1:" + p && host != "localhost:" + p) {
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
    auto letto = comandi::leggi_json_pagina(req.body);
    if (!letto || !letto->is_object() || !letto->contains("comando") || !(*letto)["comando"].is_string()) {
      res.status = 400;
      return;
    }
    Json& richiesta = *letto;
    const std::string nome = richiesta["comando"].get<std::string>();
    Json argomenti = richiesta.contains("argomenti") ? std::move(richiesta["argomenti"]) : Json::object();
    auto risposta = std::make_shared<RispostaAttesa>();
    if (!smistatore.smista_comando(comandi::Chiamata{nome, std::move(argomenti), false, risposta}))
      risposta->errore(comandi::testo_comando_sconosciuto(nome));
    res.body = risposta->attendi();
    res.set_header("Content-Type", "application/json");
  });

  server.Get("/ponte/eventi", [&](const httplib::Request&, httplib::Response& res) {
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
