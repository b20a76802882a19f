#pragma once
// The window's code sits in a module of its own (parvex-finestra.so, beside
// the executable), the only part of the program linked with GTK and
// WebKitGTK: a command-line run never loads those libraries, whose loading
// takes longer than many commands. The program loads the module when the
// window is opened and reaches it through this table.

#include <functional>

#include "piattaforma/finestra.h"

namespace parvex::piattaforma {

inline constexpr const char* NOME_MODULO_FINESTRA = "parvex-finestra.so";
inline constexpr const char* SIMBOLO_MODULO_FINESTRA = "parvex_tabella_finestra";
// Changes with the table's layout: a module of another build is refused.
inline constexpr unsigned VERSIONE_MODULO_FINESTRA = 1;

struct TabellaFinestra {
  unsigned versione;
  Esito (*esegui)(const OpzioniFinestra& opzioni, OspiteFinestra& ospite);
  void (*sul_thread_principale)(std::function<void()> lavoro);
};

}  // namespace parvex::piattaforma
