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
// The HTTP handling is the platform layer's loopback server
// (servizio_locale.h), the same one the Windows window serves its page with:
// each connection runs on a thread of its own, so that slow clients and long
// calls (an open event stream holds its connection) never keep another call
// waiting; a request must arrive whole, headers and body, within
// SCADENZA_RICHIESTA of the moment its connection waits for it, or the
// connection is closed; the listening queue holds a burst of connections.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "comandi/smista.h"
#include "comune/json.h"
#include "finestra/pagine.h"
#include "installazione/aggiornamenti.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/servizio_locale.h"
#include "piattaforma/sessione_finestra.h"
#include "registro/log.h"

namespace {

using parvex::Json;
namespace comandi = parvex::comandi;
namespace pf = parvex::piattaforma;

std::atomic<bool> fine_richiesta{false};

extern "C" void su_sigterm(int) { fine_richiesta.store(true); }

// The event sink: every event to every stream of the server.
class Diffusore final : public parvex::DestinazioneEventi {
 public:
  explicit Diffusore(pf::ServizioLocale& servizio) : servizio_(servizio) {}
  void emetti(const std::string& nome, const Json& payload) override {
    servizio_.emetti(nome, parvex::json_compatto(payload));
  }

 private:
  pf::ServizioLocale& servizio_;
};

// The reply channel of one HTTP request.
class RispostaHttp final : public comandi::Risposta {
 public:
  explicit RispostaHttp(pf::ServizioLocale::Rispondi rispondi) : rispondi_(std::move(rispondi)) {}
  void ok(const std::string& json) override {
    std::string corpo;
    corpo.reserve(json.size() + 7);
    corpo.append("{\"ok\":").append(json).append("}");
    metti(std::move(corpo));
  }
  void errore(const std::string& testo) override { metti(parvex::json_compatto(Json{{"errore", testo}})); }

 private:
  void metti(std::string corpo) {
    if (dato_.exchange(true)) return;
    pf::RispostaLocale r;
    r.tipo = "application/json";
    r.corpo = std::move(corpo);
    rispondi_(std::move(r));
  }
  pf::ServizioLocale::Rispondi rispondi_;
  std::atomic<bool> dato_{false};
};

// From the moment a connection waits for a request (accepted, or its
// previous answer sent) to the moment the request's handler starts.
constexpr auto SCADENZA_RICHIESTA = std::chrono::seconds(10);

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
  const auto gettone = pf::testo_casuale(16);
  if (!gettone) {
    std::cerr << "parvex-ponte: nessun numero casuale dal sistema\n";
    return 1;
  }

  pf::ServizioLocale servizio;
  auto diffusore = std::make_shared<Diffusore>(servizio);
  comandi::Smistatore smistatore(comandi::Applicazione{diffusore}, comandi::esecutore_crescente());

  pf::ServizioLocale::Opzioni o;
  o.porta = porta;
  o.scadenza_richiesta = SCADENZA_RICHIESTA;
  // The token, in its header for a call and in the address for the event
  // stream, opens everything under /ponte/; the page files are open.
  o.accesso = [&](const pf::RichiestaLocale& r) -> std::optional<pf::RispostaLocale> {
    if (r.percorso.rfind("/ponte/", 0) != 0) return std::nullopt;
    const std::string dato = r.percorso == "/ponte/eventi" ? r.parametro("gettone") : r.intestazione("x-gettone");
    if (pf::segreti_uguali(dato, *gettone)) return std::nullopt;
    pf::RispostaLocale rifiuto;
    rifiuto.stato = 403;
    return rifiuto;
  };
  o.chiamate.emplace_back("/ponte/invoca", [&](const pf::RichiestaLocale&, std::string corpo,
                                               pf::ServizioLocale::Rispondi rispondi) {
    auto letto = comandi::leggi_json_pagina(corpo);
    auto chiamata = letto ? comandi::leggi_chiamata(std::move(*letto)) : letto.errore_da_passare();
    if (!chiamata) {
      pf::RispostaLocale r;
      r.stato = 400;
      return rispondi(std::move(r));
    }
    const std::string nome = chiamata->nome;
    auto risposta = std::make_shared<RispostaHttp>(std::move(rispondi));
    chiamata->risposta = risposta;
    if (!smistatore.smista_comando(std::move(*chiamata))) risposta->errore(comandi::testo_comando_sconosciuto(nome));
  });
  if (pagine) o.cartella_pagine = pf::percorso_da_testo(*pagine);
  if (pagine_incluse) {
    o.pagina = [](const pf::RichiestaLocale& r) -> std::optional<pf::RispostaLocale> {
      auto f = parvex::finestra::servi_pagina(parvex::finestra::tabella_pagine(), r.percorso);
      if (!f) return std::nullopt;
      pf::RispostaLocale risposta;
      risposta.tipo = std::string(f->tipo);
      risposta.corpo = std::move(f->corpo);
      return risposta;
    };
  }

  const auto avviato = servizio.avvia(std::move(o));
  if (!avviato) {
    if (avviato.codice_errore() == "cartella_pagine_non_trovata")
      std::cerr << "parvex-ponte: cartella delle pagine non trovata: " << *pagine << "\n";
    else
      std::cerr << "parvex-ponte: " << avviato.errore() << "\n";
    return 1;
  }
  std::signal(SIGTERM, su_sigterm);
  std::cout << "http://127.0.0.1:" << *avviato << "/?gettone=" << *gettone << std::endl;

  // Standard input closing ends the run as SIGTERM does.
  std::thread ingresso([] {
    char b[256];
    while (std::fread(b, 1, sizeof b, stdin) > 0) {
    }
    fine_richiesta.store(true);
  });
  ingresso.detach();
  while (!fine_richiesta.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  servizio.ferma();
  // Tasks may still run on the executor's threads: leave without running
  // the destructors of what they use.
  std::fflush(stdout);
  std::_Exit(0);
}
