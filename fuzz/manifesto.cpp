// The manifest reader on any bytes, and the inspection's writer on what it accepts.
#include "import/manifesto_letto.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  auto m = parvex::interpreta_manifesto(parvex::fuzz::testo(d, n));
  if (m) {
    std::size_t totale = 0;
    parvex::scrivi_con_liste_manifesto(parvex::json_compatto(parvex::json_manifesto_letto_senza_liste(*m)), *m,
                                       std::nullopt, [&](std::string_view t) { totale += t.size(); });
  }
  return 0;
}
