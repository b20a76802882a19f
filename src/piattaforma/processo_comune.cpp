// The part of a child process's start that is the same on every system:
// what is refused before the system is asked to start anything.

#include <string>
#include <vector>

#include "piattaforma/guasti_interni.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

Risultato<EsitoProcesso> esegui_processo(const fs::path& programma, const std::vector<std::string>& argomenti,
                                         const OpzioniProcesso& opzioni) {
  // The system would pass each of these only up to a NUL.
  if (percorso_con_nul(programma) || (opzioni.cartella && percorso_con_nul(*opzioni.cartella)))
    return errore("processo_non_avviabile", PERCORSO_CON_NUL);
  for (const auto& a : argomenti)
    if (a.find('\0') != std::string::npos)
      return errore("processo_non_avviabile", "un argomento contiene un carattere NUL");
  return interno::esegui_processo_sistema(programma, argomenti, opzioni);
}

}  // namespace parvex::piattaforma
