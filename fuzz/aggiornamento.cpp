// The update check's reading of the version document from the maker's site:
// any body gives an answer whose download address is a plain https one and
// that offers an update only for a newer version; the version comparison on
// the input's own texts is a strict order.
#include <cstdlib>

#include "installazione/aggiornamenti.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  const std::string corpo(parvex::fuzz::testo(d, n));
  const parvex::InfoAggiornamento info = parvex::interpreta_documento_versione(corpo);
  if (info.qui != parvex::versione()) std::abort();
  if (info.dove.rfind("https://", 0) != 0) std::abort();
  for (unsigned char c : info.dove)
    if (c < 0x20 || c == 0x7f) std::abort();
  if (info.disponibile && (info.ultima.empty() || !parvex::versione_piu_recente(info.ultima, info.qui))) std::abort();
  (void)parvex::json_compatto(parvex::json_info_aggiornamento(info));

  // Two versions from the input, split at its first line feed.
  const std::size_t a_capo = corpo.find('\n');
  const std::string a = corpo.substr(0, a_capo), b = a_capo == std::string::npos ? "" : corpo.substr(a_capo + 1);
  const bool ab = parvex::versione_piu_recente(a, b), ba = parvex::versione_piu_recente(b, a);
  if ((ab && ba) || parvex::versione_piu_recente(a, a)) std::abort();
  if (!ab && !ba && parvex::versione_piu_recente(a, info.qui) != parvex::versione_piu_recente(b, info.qui)) std::abort();
  return 0;
}
