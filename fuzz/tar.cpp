// The tar reader over any stream: every entry and its data read to the end,
// and the same stream walked again into one record used for every entry,
// which must give the same entries and the same error.
#include <cstdlib>

#include "strati/tar.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  parvex::strati::LettoreMemoria m(parvex::fuzz::byte(d, n));
  parvex::strati::LettoreTar tar(m, std::uint64_t{n} * 2);
  parvex::strati::LettoreMemoria m2(parvex::fuzz::byte(d, n));
  parvex::strati::LettoreTar tar2(m2, std::uint64_t{n} * 2);
  parvex::strati::VoceTar usata;
  std::uint8_t buffer[4096];
  for (int voci = 0; voci < 10000; ++voci) {
    auto v = tar.prossima();
    auto u = tar2.prossima(usata);
    if (v.ok() != u.ok() || (!v.ok() && v.errore() != u.errore())) std::abort();
    if (!v) break;
    if (v->has_value() != *u) std::abort();
    if (!*v) break;
    const auto& a = **v;
    if (a.nome != usata.nome || a.collegamento != usata.collegamento || a.dimensione != usata.dimensione ||
        a.modificato != usata.modificato || a.tipo != usata.tipo)
      std::abort();
    for (;;) {
      auto r = tar.leggi_dati(buffer);
      if (!r || *r == 0) break;
    }
  }
  return 0;
}
