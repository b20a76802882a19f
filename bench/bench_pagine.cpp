// The embedded page table: the compressed size of each file and of the whole
// table, and the time to serve each file (decompression included).
#include <chrono>
#include <cstdio>

#include "finestra/pagine.h"

int main() {
  using namespace parvex::finestra;
  std::size_t compressi = 0, chiari = 0;
  for (const auto& f : tabella_pagine()) {
    constexpr int GIRI = 50;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < GIRI; ++i)
      if (!servi_pagina(tabella_pagine(), f.percorso)) return 1;
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / GIRI;
    std::printf("%-40.*s %9zu -> %8zu byte  servito in %7.1f us\n", int(f.percorso.size()), f.percorso.data(),
                f.dimensione, f.compressi.size(), us);
    compressi += f.compressi.size();
    chiari += f.dimensione;
  }
  std::printf("tabella delle pagine: %zu file, %zu byte compressi (%.1f KB) per %zu byte; obiettivo < 250 KB: %s\n",
              tabella_pagine().size(), compressi, compressi / 1000.0, chiari, compressi < 250000 ? "sì" : "NO");
  return 0;
}
