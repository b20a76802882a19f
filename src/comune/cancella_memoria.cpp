/*
 * Zeroes a caller's buffer one byte at a time.
 */
#include "comune/cancella_memoria.h"

#include <cstdint>

namespace parvex {

void cancella_memoria(void* p, std::size_t n) {
  // With `n` zero, `p` is never dereferenced.
  volatile std::uint8_t* q = static_cast<volatile std::uint8_t*>(p);
  while (n--) *q++ = 0;
}

}  // namespace parvex
