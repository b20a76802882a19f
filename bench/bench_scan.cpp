// Analyses the folders named on the command line, as the command line's scan
// does, and prints the reports as indented JSON. Used by scan.sh to time the
// analysis against git and du on the same tree.

#include <string>
#include <vector>

#include "analisi/analisi.h"
#include "comune/json.h"
#include "piattaforma/piattaforma.h"

int main(int argc, char** argv) {
  using namespace parvex;
  piattaforma::inizializza_processo();
  std::vector<std::string> testi = piattaforma::argomenti_processo(argc, argv);
  if (testi.size() < 2) {
    piattaforma::scrivi_stderr("uso: bench_scan CARTELLA...\n");
    return 2;
  }
  testi.erase(testi.begin());
  const auto rapporti = analisi::analizza_radici(piattaforma::percorsi_da_testi(testi));
  piattaforma::scrivi_stdout(json_indentato(analisi::json_radici_analizzate(rapporti)) + "\n");
  return 0;
}
