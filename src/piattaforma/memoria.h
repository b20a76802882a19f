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

// Memory for the data the layers of a stream hold (buffers of a megabyte
// and more, kept and used again): straight from the system, on huge pages
// where it offers them. In some virtual machines the first write to each
// 4 KiB page costs more than copying those 4 KiB ten times over; one huge
// page takes 512 of them at once. Zero-filled, its size rounded up to a
// whole number of huge pages (2 MiB); not counted by the test limit below,
// which is the key derivation's. Throws std::bad_alloc when the system
// has none left.
class MemoriaGrande {
 public:
  static constexpr std::size_t PAGINA_GRANDE = std::size_t{2} << 20;
  MemoriaGrande() = default;
  explicit MemoriaGrande(std::size_t dimensione);
  ~MemoriaGrande();
  MemoriaGrande(MemoriaGrande&& altra) noexcept;
  MemoriaGrande& operator=(MemoriaGrande&& altra) noexcept;
  MemoriaGrande(const MemoriaGrande&) = delete;
  MemoriaGrande& operator=(const MemoriaGrande&) = delete;

  std::uint8_t* dati() const { return dati_; }
  // At least the size asked for.
  std::size_t dimensione() const { return dimensione_; }
  explicit operator bool() const { return dati_ != nullptr; }

 private:
  std::uint8_t* dati_ = nullptr;
  std::size_t dimensione_ = 0;
};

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
// A block of a whole number of huge pages begins on a huge page.
void* alloca_blocco_grande(std::size_t dimensione);
void libera_blocco_grande(void* blocco, std::size_t dimensione);
std::optional<std::uint64_t> memoria_disponibile();
}  // namespace sistema

}  // namespace parvex::piattaforma
