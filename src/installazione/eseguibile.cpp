/*
 * Answers the running program's path: one set by tests comes first, and the system is asked only
 * when there is none.
 */
#include "installazione/eseguibile.h"

#include <mutex>

#include "piattaforma/programma.h"

namespace parvex {

namespace fs = std::filesystem;

namespace {

std::mutex blocco_prova;
std::optional<fs::path>& eseguibile_di_prova() {
  // Built on first call, so it is ready even for a caller that runs during static initialisation.
  static std::optional<fs::path> p;
  return p;
}

}  // namespace

Risultato<fs::path> eseguibile_in_uso() {
  {
    std::lock_guard<std::mutex> g(blocco_prova);
    if (eseguibile_di_prova()) return *eseguibile_di_prova();
  }
  auto p = piattaforma::percorso_eseguibile();
  if (!p) return p.errore_da_passare();  // already "eseguibile_sconosciuto: {}"
  return p;
}

void imposta_eseguibile_per_prova(std::optional<fs::path> percorso) {
  std::lock_guard<std::mutex> g(blocco_prova);
  eseguibile_di_prova() = std::move(percorso);
}

}  // namespace parvex
