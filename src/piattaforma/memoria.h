#pragma once
// Large memory blocks straight from the system, backed by huge pages where
// the system offers them. scrypt walks 256 MiB at random: with ordinary 4 KiB
// pages most of its time goes to TLB misses.

#include <cstddef>

namespace parvex::piattaforma {

// A zero-filled block of `dimensione` bytes, or nullptr.
void* alloca_blocco_grande(std::size_t dimensione);
// Gives back a block of alloca_blocco_grande with its size.
void libera_blocco_grande(void* blocco, std::size_t dimensione);

}  // namespace parvex::piattaforma
