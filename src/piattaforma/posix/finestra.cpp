// The window of the Linux build, reached through its module (see
// modulo_finestra.h), loaded the first time the window is opened.

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "piattaforma/finestra.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/posix/modulo_finestra.h"
#include "piattaforma/programma.h"

namespace parvex::piattaforma {

namespace {

std::atomic<const TabellaFinestra*> tabella{nullptr};

Risultato<const TabellaFinestra*> carica_modulo() {
  if (const TabellaFinestra* t = tabella.load()) return t;
  // Only the module beside the executable: nothing from the environment
  // decides what is loaded.
  auto eseguibile = percorso_eseguibile();
  if (!eseguibile) return errore("finestra_non_disponibile", eseguibile.errore());
  const std::string percorso = (eseguibile->parent_path() / NOME_MODULO_FINESTRA).string();
  void* modulo = ::dlopen(percorso.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (modulo == nullptr) {
    const char* e = ::dlerror();
    return errore("finestra_non_disponibile", e != nullptr ? e : percorso);
  }
  using Ingresso = const TabellaFinestra* (*)();
  auto ingresso = reinterpret_cast<Ingresso>(::dlsym(modulo, SIMBOLO_MODULO_FINESTRA));
  const TabellaFinestra* t = ingresso != nullptr ? ingresso() : nullptr;
  if (t == nullptr || t->versione != VERSIONE_MODULO_FINESTRA)
    return errore("finestra_non_disponibile", percorso + ": modulo di un'altra versione");
  // Never unloaded: the window's libraries stay until the program ends.
  tabella.store(t);
  return t;
}

}  // namespace

std::vector<std::filesystem::path> cartelle_profilo_finestra() { return {}; }

void sul_thread_principale(std::function<void()> lavoro) {
  // Before the window's loop exists there is none to run it on.
  if (const TabellaFinestra* t = tabella.load()) t->sul_thread_principale(std::move(lavoro));
}

Esito esegui_finestra(const OpzioniFinestra& opzioni, OspiteFinestra& ospite) {
  // WebKit would serve the page to a remote inspector, without any
  // authentication, on the address these name: a variable a developer keeps
  // for other work must not open the program to every local user. Cleared
  // before WebKit is loaded (its processes inherit the environment).
  for (const char* nome : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"})
    imposta_variabile(nome, std::nullopt);
  auto t = carica_modulo();
  if (!t) return t.errore_da_passare();
  return (*t)->esegui(opzioni, ospite);
}

}  // namespace parvex::piattaforma
