// The tar reader over any stream: every entry and its data read to the end.
#include "strati/tar.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  parvex::strati::LettoreMemoria m(parvex::fuzz::byte(d, n));
  parvex::strati::LettoreTar tar(m, std::uint64_t{n} * 2);
  std::uint8_t buffer[4096];
  for (int voci = 0; voci < 10000; ++voci) {
    auto v = tar.prossima();
    if (!v || !*v) break;
    for (;;) {
      auto r = tar.leggi_dati(buffer);
      if (!r || *r == 0) break;
    }
  }
  return 0;
}
