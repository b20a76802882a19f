// The manifest reader on any bytes, whole and a piece at a time (the two
// must agree), and the inspection's writer on what it accepts.
#include <algorithm>
#include <cstdlib>

#include "archivio/manifesto.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  const std::string_view testo = parvex::fuzz::testo(d, n);
  auto m = parvex::interpreta_manifesto(testo);
  // Pieces of 1 to 16 bytes, chosen by the input's last byte.
  const std::size_t pezzo = n == 0 ? 1 : 1 + d[n - 1] % 16;
  std::string_view resto = testo;
  auto a_pezzi = parvex::interpreta_manifesto_a_pezzi([&](std::span<char> dove) {
    const std::size_t k = std::min({pezzo, dove.size(), resto.size()});
    resto.copy(dove.data(), k);
    resto.remove_prefix(k);
    return k;
  });
  if (m.ok() != a_pezzi.ok() || (m.ok() ? !(*m == *a_pezzi) : m.errore() != a_pezzi.errore())) std::abort();
  if (m) {
    std::size_t totale = 0;
    parvex::scrivi_con_liste_manifesto(parvex::json_compatto(parvex::json_manifesto_letto_senza_liste(*m)), *m,
                                       std::nullopt, [&](std::string_view t) { totale += t.size(); });
  }
  return 0;
}
