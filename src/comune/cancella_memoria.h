#pragma once
// A wipe of secrets (keys, passphrases) that the optimiser cannot drop.

#include <cstddef>

namespace parvex {

// Overwrites `n` bytes at `p` with zeros through a volatile pointer, so that
// key material does not survive in freed memory.
void cancella_memoria(void* p, std::size_t n);

}  // namespace parvex
