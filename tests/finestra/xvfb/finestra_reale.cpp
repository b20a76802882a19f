// The real window under Xvfb, with the test stand-in page: it starts hidden,
// loads its document, script, style sheet and font from the custom scheme,
// is shown at the size the page asks for, a command goes there and back, an
// event arrives, and after the window has closed sending does nothing.
// Prints one line per check; the exit code is the number of failures.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "comandi/smista.h"
#include "finestra/contesto.h"
#include "finestra/finestra.h"
#include "piattaforma/finestra.h"

namespace parvex::finestra {
std::span<const FilePagina> tabella_pagine_prova();
}

namespace {

using namespace parvex;
using namespace parvex::finestra;

int falliti = 0;

// The page hands objects back with its own key order.
bool uguali(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

void verifica(bool condizione, const std::string& cosa, const Json& visto) {
  std::printf("%s %s%s\n", condizione ? "ok" : "FALLITO", cosa.c_str(),
              condizione ? "" : (": " + visto.dump()).c_str());
  if (!condizione) ++falliti;
}

// Runs a shell line off the main thread, then `poi` on it.
void fuori(std::string riga, std::function<void()> poi) {
  std::thread([riga = std::move(riga), poi = std::move(poi)] {
    if (std::system(riga.c_str()) != 0) std::printf("nota: non riuscito: %s\n", riga.c_str());
    piattaforma::sul_thread_principale(poi);
  }).detach();
}

// The sink, also holding on to the window so that the test can close it.
class EventiProva : public EventiFinestra {
 public:
  void collega(piattaforma::Finestra* f) override {
    finestra = f;
    EventiFinestra::collega(f);
  }
  piattaforma::Finestra* finestra = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string schermata = argc > 1 ? argv[1] : "finestra_prova.png";
  auto eventi = std::make_shared<EventiProva>();
  comandi::Smistatore smistatore(comandi::Applicazione{eventi}, comandi::esecutore_crescente());
  const ContestoApplicazione contesto = costruisci_contesto(tabella_pagine_prova());

  std::mutex blocco;
  Json esiti, evento;
  const Json payload = {{"testo", "<b>\"due\" 'tre'</b>\\ \u00e8"}, {"n", 7}};
  auto gestore = [&](comandi::Chiamata c) {
    if (c.nome == "prova_esiti") {
      {
        std::lock_guard<std::mutex> l(blocco);
        esiti = c.argomenti;
      }
      c.risposta->ok("null");
      fuori("import -window root '" + schermata + "'", [&] { eventi->emetti("prova-evento", payload); });
      return true;
    }
    if (c.nome == "prova_evento") {
      {
        std::lock_guard<std::mutex> l(blocco);
        evento = c.argomenti;
      }
      c.risposta->ok("null");
      piattaforma::sul_thread_principale([&] {
        if (eventi->finestra != nullptr) eventi->finestra->chiudi();
      });
      return true;
    }
    return smistatore.smista_comando(std::move(c));
  };

  const auto e = esegui_applicazione(contesto, gestore, eventi);
  verifica(e.ok(), "the window ran", e.ok() ? Json() : Json(e.errore()));
  eventi->emetti("dopo-la-chiusura", Json::object());  // nothing to reach: nothing happens

  std::lock_guard<std::mutex> l(blocco);
  verifica(esiti.value("visibilita_prima", "") == "hidden", "hidden until the page shows it", esiti["visibilita_prima"]);
  verifica(esiti.value("sfondo", "") == "rgb(15, 18, 22)", "style sheet applied", esiti["sfondo"]);
  verifica(esiti["font"] == Json::array({"loaded"}), "font loaded", esiti["font"]);
  verifica(esiti["versione"] == Json{{"ok", PARVEX_VERSIONE}}, "command round trip", esiti["versione"]);
  verifica(esiti["compito"].contains("ok"), "a command run as a task answers", esiti["compito"]);
  std::printf("nota: the task answered in %.0f ms\n", esiti.value("ms_compito", -1.0));
  verifica(esiti["sconosciuto"] == Json{{"errore", "Command non_esiste not found"}}, "unknown command",
           esiti["sconosciuto"]);
  verifica(esiti["malformato"].contains("errore"), "a message that is not an object", esiti["malformato"]);
  verifica(esiti["annidato"].value("errore", "").rfind("argomenti_non_validi", 0) == 0,
           "a message nested beyond the bound refused", esiti["annidato"]);
  bool tutte = esiti["rifiutate"].size() == 5;
  for (const auto& r : esiti["rifiutate"]) tutte = tutte && r.value("errore", "").find("not allowed") != std::string::npos;
  verifica(tutte, "operations outside the grants refused", esiti["rifiutate"]);
  verifica(esiti["apri_file_rifiutato"].contains("errore") && esiti["apri_script_rifiutato"].contains("errore"),
           "opener refuses file: and javascript:", esiti);
  verifica(esiti["dimensione_sbagliata"].contains("errore"), "size of the wrong kind refused",
           esiti["dimensione_sbagliata"]);
  verifica(uguali(esiti["prima"], Json{{"ok", {{"larghezza", 1000}, {"altezza", 760}}}}), "created at 1000 x 760",
           esiti["prima"]);
  verifica(esiti["ridimensiona"] == Json{{"ok", nullptr}} && esiti["mostra"] == Json{{"ok", nullptr}},
           "resize and show answered", esiti);
  verifica(esiti["interna"] == Json::array({460, 545}), "the page sees 460 x 545", esiti["interna"]);
  verifica(uguali(esiti["dopo"], Json{{"ok", {{"larghezza", 460}, {"altezza", 545}}}}), "inner size 460 x 545",
           esiti["dopo"]);
  verifica(esiti.value("visibilita_dopo", "") == "visible", "shown", esiti["visibilita_dopo"]);
  verifica(esiti.value("indirizzo_dopo", "") == "parvex://app/index.html", "navigation away blocked",
           esiti["indirizzo_dopo"]);
  verifica(uguali(evento, Json{{"nome", "prova-evento"}, {"payload", payload}}), "event arrived unchanged", evento);
  std::printf("%d failed\n", falliti);
  return falliti;
}
