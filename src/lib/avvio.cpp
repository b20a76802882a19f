#include "lib/avvio.h"

#include "piattaforma/piattaforma.h"

namespace parvex {

int avvia(const std::vector<std::string>& argomenti) {
  (void)argomenti;
  // The command-line modes and the window are added by later steps; until
  // then a start without anything to do says so.
  piattaforma::scrivi_stderr("parvex: nessuna modalità disponibile in questa versione\n");
  return 2;
}

}  // namespace parvex
