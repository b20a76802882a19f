// The real window under Xvfb: its context menu keeps only the editing items.
// Right clicks made with xdotool on a plain part of the page, on text
// selected by dragging across it and on an editable field; each time the menu the window shows is read
// from GTK itself (the window's module runs in this process): whether one is
// up and the labels of its items, in the C locale. Each click is awaited up
// to a deadline of the test's own, so a missing menu request fails instead of
// hanging. Prints one line per check; the exit code is the number of failures.
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "piattaforma/finestra.h"
#include "supporto/finestra_xvfb.h"

namespace {

using namespace parvex;
namespace pf = parvex::piattaforma;

using test::verifica;

const std::string PAGINA = std::string(R"(<!doctype html>
<html><body style="margin:0;font:20px sans-serif;background:#0f1216;color:#eee">
<div style="position:fixed;left:0;top:0;width:600px;height:120px;background:#345"></div>
<p id="testo" style="position:fixed;left:20px;top:160px;margin:0">Testo da copiare</p>
<input id="campo" value="modificabile" style="position:fixed;left:20px;top:260px;width:300px;font:20px sans-serif">
)") + std::string(test::FINE_PAGINA_PRONTA);

// Where the pointer goes (inside the 600 x 400 window), the clicks made
// there (xdotool's words), and what the menu may hold: nothing shown at all,
// or only editing items and at least those named.
struct Caso {
  const char* dove;
  int x, y;
  const char* clic;
  bool mostrato;
  std::set<std::string> almeno;
};
const Caso CASI[] = {
    {"a plain part of the page", 300, 60, "click 3", false, {}},
    {"selected text", 22, 172, "mousedown 1 mousemove_relative --sync 120 0 mouseup 1 click 3", true, {"Copy"}},
    {"an editable field", 60, 272, "click 3", true, {"Paste", "Select All"}},
};
const std::set<std::string> MODIFICA = {"Copy", "Cut", "Paste", "Select All"};

// Long enough for a loaded machine, well inside the test's own timeout.
constexpr auto SCADENZA = std::chrono::seconds(100);

// What the test has seen, shared between the main thread and the driver.
struct Visto {
  std::mutex blocco;
  std::condition_variable cambiato;
  bool pronta = false, finita = false;
  // One entry per menu the view asked for: the labels of the menu shown, or
  // nothing when none was shown.
  std::vector<std::optional<std::vector<std::string>>> menu;
};
Visto visto;

// The text of a menu item: the first label inside it, mnemonics dropped.
std::string etichetta(GtkWidget* w) {
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  std::string t;
  if (GTK_IS_CONTAINER(w)) {
    GList* figli = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* f = figli; f != nullptr && t.empty(); f = f->next) t = etichetta(GTK_WIDGET(f->data));
    g_list_free(figli);
  }
  return t;
}

// Runs once the view's "context-menu" emission, handlers and showing
// included, is over: the menus attached to the view that are up, then closed.
gboolean leggi_menu(gpointer dati) {
  GtkWidget* vista = GTK_WIDGET(dati);
  std::optional<std::vector<std::string>> mostrato;
  for (GList* m = gtk_menu_get_for_attach_widget(vista); m != nullptr; m = m->next) {
    GtkWidget* menu = GTK_WIDGET(m->data);
    if (!gtk_widget_get_visible(menu)) continue;
    std::vector<std::string> voci;
    GList* figli = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* f = figli; f != nullptr; f = f->next) {
      GtkWidget* voce = GTK_WIDGET(f->data);
      if (GTK_IS_SEPARATOR_MENU_ITEM(voce) || !gtk_widget_get_visible(voce)) continue;
      voci.push_back(etichetta(voce));
    }
    g_list_free(figli);
    if (!mostrato) mostrato.emplace();
    mostrato->insert(mostrato->end(), voci.begin(), voci.end());
    gtk_menu_popdown(GTK_MENU(menu));
  }
  g_object_unref(vista);
  {
    std::lock_guard<std::mutex> l(visto.blocco);
    visto.menu.push_back(std::move(mostrato));
  }
  visto.cambiato.notify_all();
  return G_SOURCE_REMOVE;
}

// Every emission of the view's "context-menu", whatever its handlers return.
gboolean menu_chiesto(GSignalInvocationHint*, guint, const GValue* valori, gpointer) {
  g_idle_add(leggi_menu, g_object_ref(g_value_get_object(&valori[0])));
  return TRUE;
}

class Ospite : public test::OspitePagina {
 public:
  Ospite() : OspitePagina(PAGINA) {}
  void aperta(pf::Finestra& f) override {
    OspitePagina::aperta(f);
    // The view exists now, so its type is known.
    const GType tipo = g_type_from_name("WebKitWebView");
    const guint segnale = tipo != 0 ? g_signal_lookup("context-menu", tipo) : 0;
    if (segnale != 0) g_signal_add_emission_hook(segnale, 0, menu_chiesto, nullptr, nullptr);
    else std::printf("nota: no \"context-menu\" signal on the view\n");
  }
  void messaggio(const std::string&, const std::string& json, std::function<void(std::string)> rispondi) override {
    if (json.find("\"mostra\"") != std::string::npos && finestra_ != nullptr) finestra_->mostra();
    rispondi("null");
    if (json.find("\"pronta\"") != std::string::npos) {
      {
        std::lock_guard<std::mutex> l(visto.blocco);
        visto.pronta = true;
      }
      visto.cambiato.notify_all();
    }
  }
  void chiudi() {
    if (finestra_ != nullptr) finestra_->chiudi();
  }
};

std::string elenco(const std::vector<std::string>& voci) {
  std::string t = "[";
  for (const auto& v : voci) t += (t.size() > 1 ? ", \"" : "\"") + v + "\"";
  return t + "]";
}

}  // namespace

int main() {
  // The menu's labels as WebKit words them without a translation.
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LANGUAGE");
  pf::OpzioniFinestra o = test::opzioni_prova("Menu");
  o.sfondo = "#0f1216";
  Ospite ospite;

  // The clicks, one after the other, each once the menu of the one before has
  // been read; then the window is closed.
  const auto scadenza = std::chrono::steady_clock::now() + SCADENZA;
  std::vector<std::optional<std::optional<std::vector<std::string>>>> esiti(std::size(CASI));
  bool pronta = false;
  std::thread guida([&] {
    std::unique_lock<std::mutex> l(visto.blocco);
    pronta = visto.cambiato.wait_until(l, scadenza, [] { return visto.pronta || visto.finita; }) && visto.pronta;
    for (std::size_t i = 0; pronta && i < std::size(CASI); ++i) {
      const std::size_t prima = visto.menu.size();
      l.unlock();
      const std::string riga =
          "xdotool search --onlyvisible --name '^Menu$' windowfocus --sync mousemove --sync --window %1 " +
          std::to_string(CASI[i].x) + " " + std::to_string(CASI[i].y) + " && xdotool " + CASI[i].clic;
      if (std::system(riga.c_str()) != 0) std::printf("nota: xdotool non riuscito\n");
      l.lock();
      if (!visto.cambiato.wait_until(l, scadenza, [&] { return visto.menu.size() > prima || visto.finita; }) ||
          visto.menu.size() <= prima)
        break;
      esiti[i] = visto.menu[prima];
    }
    l.unlock();
    pf::sul_thread_principale([&] { ospite.chiudi(); });
  });

  const auto e = pf::esegui_finestra(o, ospite);
  {
    std::lock_guard<std::mutex> l(visto.blocco);
    visto.finita = true;
  }
  visto.cambiato.notify_all();
  guida.join();

  verifica(e.ok(), "the window ran");
  verifica(pronta, "the page was shown and ready for the clicks");
  for (std::size_t i = 0; pronta && i < std::size(CASI); ++i) {
    const Caso& c = CASI[i];
    const std::string cosa = std::string("right click on ") + c.dove;
    if (!esiti[i]) {
      verifica(false, cosa + ": the view asked for a menu within the deadline");
      continue;
    }
    const auto& menu = *esiti[i];
    std::printf("nota: %s: %s\n", c.dove, menu ? elenco(*menu).c_str() : "no menu");
    if (!c.mostrato) {
      verifica(!menu, cosa + ": no menu shown", menu ? elenco(*menu) : "");
      continue;
    }
    bool buone = menu && !menu->empty();
    std::set<std::string> presenti;
    for (const auto& v : menu ? *menu : std::vector<std::string>{}) {
      buone = buone && MODIFICA.count(v) == 1;
      presenti.insert(v);
    }
    for (const auto& a : c.almeno) buone = buone && presenti.count(a) == 1;
    verifica(buone, cosa + ": a menu of editing items only", menu ? elenco(*menu) : "none shown");
  }
  return test::fine_verifiche();
}
