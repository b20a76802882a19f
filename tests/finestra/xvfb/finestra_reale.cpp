// The real window under Xvfb, with the test stand-in page: it starts hidden,
// loads its document, script, style sheet and font from the custom scheme,
// is shown at the size the page asks for, a command goes there and back, an
// event arrives, and after the window has closed sending does nothing. The
// window keeps its rules: no remote inspector even with the variables that ask
// for one, no reload, the page's own dialogs answered with nothing shown, the
// window centred. A page that stops on its way (at a dialog waiting for the
// user) fails at a deadline of the test's own, the step it stopped at named.
// Prints one line per check; the exit code is the number of failures.
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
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

// Long enough for a loaded machine, well inside the test's timeout.
constexpr auto SCADENZA = std::chrono::seconds(100);
// How long the window may then take to close before the test gives up on it.
constexpr auto CHIUSURA = std::chrono::seconds(20);

// The page hands objects back with its own key order.
bool uguali(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

void verifica(bool condizione, const std::string& cosa, const Json& visto) {
  std::printf("%s %s%s\n", condizione ? "ok" : "FALLITO", cosa.c_str(),
              condizione ? "" : (": " + visto.dump()).c_str());
  if (!condizione) ++falliti;
}

// A text the page handed back; empty when it is missing or not a text (the
// message of a check may have put a null there).
std::string testo(const Json& j, const char* chiave) {
  const auto v = j.find(chiave);
  return v != j.end() && v->is_string() ? v->get<std::string>() : "";
}

// The exit code of a shell line.
int codice(const std::string& riga) {
  const int s = std::system(riga.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// The output of a shell line.
std::string uscita(const std::string& riga) {
  std::string t;
  if (FILE* p = ::popen(riga.c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, p) != nullptr) t += b;
    ::pclose(p);
  }
  return t;
}

// A loopback port nobody listens on now.
std::string porta_libera() {
  std::string porta;
  if (FILE* p = ::popen("python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                        "print(s.getsockname()[1])'",
                        "r")) {
    char b[32] = {};
    if (std::fgets(b, sizeof b, p) != nullptr) porta = b;
    ::pclose(p);
  }
  while (!porta.empty() && (porta.back() == '\n' || porta.back() == '\r')) porta.pop_back();
  return porta;
}

// Whether something accepts a connection on the loopback port.
bool risponde(const std::string& porta) {
  return codice("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + porta + "' 2>/dev/null") == 0;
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
  // A developer's variables that ask WebKit for a remote inspector.
  const std::string porta_http = porta_libera(), porta_ispettore = porta_libera();
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + porta_http).c_str(), 1);
  ::setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + porta_ispettore).c_str(), 1);
  bool ispettore = false, ricaricata = false;
  int documenti = 0;
  std::string geometria;
  // The window watched from before it appears to its first painted frame.
  std::string pittura;
  int tubo[2] = {-1, -1};
  pid_t osservatore_pid = -1;
  if (::pipe(tubo) == 0 && (osservatore_pid = ::fork()) == 0) {
    ::dup2(tubo[1], 1);
    ::execl(PARVEX_PRIMA_PITTURA, PARVEX_PRIMA_PITTURA, "Parvex ZN", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(tubo[1]);
  std::thread osservatore([&] {
    char b[512];
    for (ssize_t n; (n = ::read(tubo[0], b, sizeof b)) > 0;) pittura.append(b, std::size_t(n));
    ::close(tubo[0]);
  });
  auto eventi = std::make_shared<EventiProva>();
  comandi::Smistatore smistatore(comandi::Applicazione{eventi}, comandi::esecutore_crescente());
  const ContestoApplicazione contesto = costruisci_contesto(tabella_pagine_prova());

  std::mutex blocco;
  Json esiti, evento;
  std::string passo;  // the last step the page announced
  const Json payload = {{"testo", "<b>\"due\" 'tre'</b>\\ \u00e8"}, {"n", 7}};
  auto gestore = [&](comandi::Chiamata c) {
    if (c.nome == "prova_esiti") {
      {
        std::lock_guard<std::mutex> l(blocco);
        esiti = c.argomenti;
      }
      c.risposta->ok("null");
      std::thread([&] {
        const bool r = risponde(porta_http) || risponde(porta_ispettore);
        const std::string g = uscita("xdotool search --onlyvisible --name '^Parvex ZN$' getwindowgeometry --shell");
        {
          std::lock_guard<std::mutex> l(blocco);
          ispettore = r;
          geometria = g;
        }
        fuori("import -window root '" + schermata + "'", [&] { eventi->emetti("prova-evento", payload); });
      }).detach();
      return true;
    }
    if (c.nome == "prova_passo") {
      {
        std::lock_guard<std::mutex> l(blocco);
        passo = testo(c.argomenti, "passo");
      }
      c.risposta->ok("null");
      return true;
    }
    if (c.nome == "prova_lunga") {
      // Over a megabyte of JSON.
      Json righe = Json::array();
      for (int i = 0; i < 50000; ++i) righe.push_back("dati/app/una_riga_dell_indice_" + std::to_string(i) + ".txt");
      c.risposta->ok(json_compatto(Json{{"righe", std::move(righe)}}));
      return true;
    }
    if (c.nome == "prova_documento") {
      int n = 0;
      {
        std::lock_guard<std::mutex> l(blocco);
        n = ++documenti;
      }
      c.risposta->ok(std::to_string(n));
      return true;
    }
    if (c.nome == "prova_ricaricata") {
      {
        std::lock_guard<std::mutex> l(blocco);
        ricaricata = true;
      }
      c.risposta->ok("null");
      piattaforma::sul_thread_principale([&] {
        if (eventi->finestra != nullptr) eventi->finestra->chiudi();
      });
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

  // At the deadline: what the screen shows besides the hidden window (a
  // dialog of the page's), then the window closed as its close button does.
  std::mutex blocco_fine;
  std::condition_variable fine;
  bool chiusa = false, scaduta = false;
  std::string altre_finestre;
  const auto passo_visto = [&] {
    std::lock_guard<std::mutex> g(blocco);
    return passo;
  };
  std::thread sentinella([&] {
    std::unique_lock<std::mutex> l(blocco_fine);
    if (fine.wait_for(l, SCADENZA, [&] { return chiusa; })) return;
    l.unlock();
    const std::string altre = uscita("xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null");
    {
      std::lock_guard<std::mutex> g(blocco);
      scaduta = true;
      altre_finestre = altre;
    }
    piattaforma::sul_thread_principale([&] {
      if (eventi->finestra != nullptr) eventi->finestra->chiudi();
    });
    l.lock();
    if (fine.wait_for(l, CHIUSURA, [&] { return chiusa; })) return;
    std::printf("FALLITO the window closed after the deadline: the page stopped at \"%s\"; other windows: %s\n",
                passo_visto().c_str(), altre.c_str());
    std::fflush(stdout);
    if (osservatore_pid > 0) ::kill(osservatore_pid, SIGTERM);
    ::_exit(100);
  });

  const auto e = esegui_applicazione(contesto, gestore, eventi);
  {
    std::lock_guard<std::mutex> l(blocco_fine);
    chiusa = true;
  }
  fine.notify_all();
  sentinella.join();
  verifica(e.ok(), "the window ran", e.ok() ? Json() : Json(e.errore()));
  eventi->emetti("dopo-la-chiusura", Json::object());  // nothing to reach: nothing happens
  // A window that never reached the screen leaves the watcher waiting.
  if (osservatore_pid > 0) {
    if (::waitpid(osservatore_pid, nullptr, WNOHANG) == 0) ::kill(osservatore_pid, SIGTERM);
    ::waitpid(osservatore_pid, nullptr, 0);
  }
  osservatore.join();

  std::lock_guard<std::mutex> l(blocco);
  verifica(!scaduta, "the page ran to its end within " + std::to_string(SCADENZA.count()) + " s",
           Json{{"fermata_a", passo}, {"altre_finestre", altre_finestre}});
  if (!esiti.is_object()) esiti = Json::object();
  verifica(!porta_http.empty() && !porta_ispettore.empty() && !ispettore,
           "no inspector answers on the ports the variables name", Json{porta_http, porta_ispettore});
  verifica(!ricaricata, "the page is never reloaded", Json(ricaricata));
  // Before its first frame the window shows the page's background (or, for
  // an instant, nothing of its own), never a light blank frame.
  const auto uniformi = pittura.find("uniformi=");
  std::string colori = uniformi == std::string::npos ? "?" : pittura.substr(uniformi + 9);
  while (!colori.empty() && colori.back() == '\n') colori.pop_back();
  bool solo_sfondo = pittura.find("dipinta_ms=-1") == std::string::npos && uniformi != std::string::npos;
  for (std::size_t i = 0; solo_sfondo && i < colori.size(); i += 8)
    solo_sfondo = colori.compare(i, 7, "#0f1216") == 0 || colori.compare(i, 7, "#000000") == 0;
  verifica(solo_sfondo, "no blank frame before the page's first paint", Json(pittura));
  std::printf("nota: %s", pittura.c_str());
  verifica(testo(esiti, "alert") == "undefined" && esiti["confirm"] == Json(false) && esiti["prompt"].is_null() &&
               testo(esiti, "print") == "undefined",
           "alert, confirm, prompt and print answered with nothing shown",
           Json{esiti["alert"], esiti["confirm"], esiti["prompt"], esiti["print"], {{"fermata_a", passo}}});
  // Xvfb's screen is 1280 x 1024 and has no window manager, hence no frame.
  verifica(geometria.find("X=410\n") != std::string::npos &&
               (geometria.find("Y=239\n") != std::string::npos || geometria.find("Y=240\n") != std::string::npos),
           "the 460 x 545 window centred on the screen", Json(geometria));
  verifica(testo(esiti, "visibilita_prima") == "hidden", "hidden until the page shows it", esiti["visibilita_prima"]);
  verifica(testo(esiti, "sfondo") == "rgb(15, 18, 22)", "style sheet applied", esiti["sfondo"]);
  verifica(esiti["font"] == Json::array({"loaded"}), "font loaded", esiti["font"]);
  verifica(esiti["versione"] == Json{{"ok", PARVEX_VERSIONE}}, "command round trip", esiti["versione"]);
  verifica(esiti["compito"].contains("ok"), "a command run as a task answers", esiti["compito"]);
  verifica(esiti["lunga"] == Json::array({"testo", 50000}), "a long answer reaches the page as its JSON text",
           esiti["lunga"]);
  std::printf("nota: the task answered in %.0f ms\n",
              esiti["ms_compito"].is_number() ? esiti["ms_compito"].get<double>() : -1.0);
  verifica(esiti["sconosciuto"] == Json{{"errore", "Command non_esiste not found"}}, "unknown command",
           esiti["sconosciuto"]);
  verifica(esiti["malformato"].contains("errore"), "a message that is not an object", esiti["malformato"]);
  verifica(testo(esiti["annidato"], "errore").rfind("argomenti_non_validi", 0) == 0,
           "a message nested beyond the bound refused", esiti["annidato"]);
  bool tutte = esiti["rifiutate"].size() == 5;
  for (const auto& r : esiti["rifiutate"]) tutte = tutte && testo(r, "errore").find("not allowed") != std::string::npos;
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
  verifica(testo(esiti, "visibilita_dopo") == "visible", "shown", esiti["visibilita_dopo"]);
  verifica(testo(esiti, "indirizzo_dopo") == "parvex://app/index.html", "navigation away blocked",
           esiti["indirizzo_dopo"]);
  verifica(uguali(evento, Json{{"nome", "prova-evento"}, {"payload", payload}}), "event arrived unchanged", evento);
  std::printf("%d failed\n", falliti);
  return falliti;
}
