/*
 * Repeats short reads until the buffer is full or the stream ends; an error discards the partial
 * count.
 */
#include "strati/flusso.h"

namespace parvex::strati {

Risultato<std::size_t> leggi_pieno(Lettore& l, std::span<std::uint8_t> dati) {
  std::size_t fatto = 0;
  while (fatto < dati.size()) {
    auto n = l.leggi(dati.subspan(fatto));
    if (!n) return n.errore_da_passare();
    if (*n == 0) break;
    fatto += *n;
  }
  return fatto;
}

}  // namespace parvex::strati
