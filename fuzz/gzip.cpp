// The gzip reader over any bytes, read to the end (at most 64 MiB out).
#include "strati/gzip.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  parvex::strati::LettoreMemoria m(parvex::fuzz::byte(d, n));
  parvex::strati::DecompressoreGzip g(m);
  std::uint8_t buffer[65536];
  for (std::size_t fuori = 0; fuori < (std::size_t{64} << 20);) {
    auto r = g.leggi(buffer);
    if (!r || *r == 0) break;
    fuori += *r;
  }
  return 0;
}
