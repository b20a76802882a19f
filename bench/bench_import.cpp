// Imports one archive into a folder and prints the wall time in seconds:
//   bench_import ARCHIVIO PASSWORD DESTINAZIONE
// Run by bench/import.sh against the reference pipeline age -d | tar -xzf -.

#include <chrono>
#include <cstdio>
#include <string>

#include "import/ripristino.h"
#include "piattaforma/piattaforma.h"

int main(int argc, char** argv) {
  using namespace parvex;
  auto argomenti = piattaforma::argomenti_processo(argc, argv);
  if (argomenti.size() != 4) {
    std::fprintf(stderr, "Uso: bench_import ARCHIVIO PASSWORD DESTINAZIONE\n");
    return 2;
  }
  // The time of each phase goes to standard error.
  const auto t0 = std::chrono::steady_clock::now();
  auto ultima = t0;
  std::string fase;
  auto chiudi_fase = [&] {
    const auto ora = std::chrono::steady_clock::now();
    if (!fase.empty())
      std::fprintf(stderr, "%s %.3f s\n", fase.c_str(), std::chrono::duration<double>(ora - ultima).count());
    ultima = ora;
  };
  ContestoAvanzamento muto([&](const Avanzamento& a) {
    if (a.fase == "archiviazione" || a.fase == fase) return;
    chiudi_fase();
    fase = a.fase;
  });
  auto r = import::ripristina_archivio(piattaforma::percorso_da_testo(argomenti[1]), argomenti[2],
                                       piattaforma::percorso_da_testo(argomenti[3]), {}, muto);
  chiudi_fase();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "errore: %s\n", r.errore().c_str());
    return 1;
  }
  std::printf("%.6f %llu\n", s, static_cast<unsigned long long>(r->file_estratti));
  return 0;
}
