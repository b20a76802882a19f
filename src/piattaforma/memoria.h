#pragma once
// Large memory blocks straight from the system, backed by huge pages where
// the system offers them. scrypt walks 256 MiB at random: with ordinary 4 KiB
// pages most of its time goes to TLB misses.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace parvex::piattaforma {

// A zero-filled block of `dimensione` bytes, or nullptr.
void* alloca_blocco_grande(std::size_t dimensione);
// Gives back a block of alloca_blocco_grande with its size.
void libera_blocco_grande(void* blocco, std::size_t dimensione);

// The memory this process can still take, in bytes: the memory the system
// has available, within the process's own limits (address space and data
// limits, its control group's limit on Linux; the commit limit on Windows).
// nullopt when the system tells nothing.
std::optional<std::uint64_t> memoria_disponibile();

// Tests only, from code: large blocks are refused once `limite` bytes of
// them are in use, as under a memory limit, and memoria_disponibile tells
// what is left of it. nullopt ends the limit.
void limita_memoria_per_test(std::optional<std::uint64_t> limite);
// Tests only: the most bytes of large blocks in use at one time since the
// previous call, which starts the count again from those in use now.
std::uint64_t picco_blocchi_grandi_per_test();

namespace sistema {
// What the implementations provide; the functions above add the test limit.
void* alloca_blocco_grande(std::size_t dimensione);
void libera_blocco_grande(void* blocco, std::size_t dimensione);
std::optional<std::uint64_t> memoria_disponibile();
}  // namespace sistema

}  // namespace parvex::piattaforma
