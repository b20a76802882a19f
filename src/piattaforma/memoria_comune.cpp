/*
 * Sets a test limit and a running count over the system's large-block calls. alloca_blocco_grande
 * books its bytes in a shared counter before it asks the system, libera_blocco_grande takes them
 * off once the block is gone, and memoria_disponibile reads the same counter. MemoriaGrande goes
 * to the system layer directly, so its blocks touch neither the count nor the limit.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

#include "piattaforma/memoria.h"

namespace parvex::piattaforma {

namespace {

std::atomic<std::uint64_t> limite_test{0};  // 0: no limit
std::atomic<std::uint64_t> in_uso{0};       // bytes of large blocks given out
std::atomic<std::uint64_t> picco{0};        // the most of them at one time

void nota_picco(std::uint64_t ora) {
  // A failed exchange reloads `visto`, so the loop ends when this value is stored or another
  // thread has stored one at least as large.
  std::uint64_t visto = picco.load();
  while (ora > visto && !picco.compare_exchange_weak(visto, ora)) {
  }
}

}  // namespace

void* alloca_blocco_grande(std::size_t dimensione) {
  const std::uint64_t limite = limite_test.load();
  // Booking comes before the check so that two threads cannot both take the same remainder: with a
  // limit of 100 and 60 in use, two requests of 30 see 60 and 90, and the second is refused.
  const std::uint64_t prima = in_uso.fetch_add(dimensione);
  if (limite != 0 && prima + dimensione > limite) {
    in_uso.fetch_sub(dimensione);
    errno = ENOMEM;
    return nullptr;
  }
  void* p = sistema::alloca_blocco_grande(dimensione);
  if (!p)
    in_uso.fetch_sub(dimensione);
  else
    nota_picco(prima + dimensione);
  return p;
}

void libera_blocco_grande(void* blocco, std::size_t dimensione) {
  if (!blocco) return;
  sistema::libera_blocco_grande(blocco, dimensione);
  in_uso.fetch_sub(dimensione);
}

std::optional<std::uint64_t> memoria_disponibile() {
  const std::optional<std::uint64_t> vera = sistema::memoria_disponibile();
  const std::uint64_t limite = limite_test.load();
  if (limite == 0) return vera;
  const std::uint64_t usata = in_uso.load();
  // The limit may be set below what is already in use; the unsigned difference would then wrap.
  const std::uint64_t resto = limite > usata ? limite - usata : 0;
  return vera ? std::min(*vera, resto) : resto;
}

MemoriaGrande::MemoriaGrande(std::size_t dimensione) {
  if (dimensione == 0) return;
  // 3 MiB becomes 4, while 2 MiB stays 2. The rounded size is the one kept, because the release
  // must name the size that was allocated.
  const std::size_t arrotondata = (dimensione + PAGINA_GRANDE - 1) / PAGINA_GRANDE * PAGINA_GRANDE;
  dati_ = static_cast<std::uint8_t*>(sistema::alloca_blocco_grande(arrotondata));
  if (!dati_) throw std::bad_alloc();
  dimensione_ = arrotondata;
}

MemoriaGrande::~MemoriaGrande() {
  if (dati_) sistema::libera_blocco_grande(dati_, dimensione_);
}

MemoriaGrande::MemoriaGrande(MemoriaGrande&& altra) noexcept
    : dati_(std::exchange(altra.dati_, nullptr)), dimensione_(std::exchange(altra.dimensione_, 0)) {}

MemoriaGrande& MemoriaGrande::operator=(MemoriaGrande&& altra) noexcept {
  if (this != &altra) {
    if (dati_) sistema::libera_blocco_grande(dati_, dimensione_);
    dati_ = std::exchange(altra.dati_, nullptr);
    dimensione_ = std::exchange(altra.dimensione_, 0);
  }
  return *this;
}

void limita_memoria_per_test(std::optional<std::uint64_t> limite) { limite_test = limite.value_or(0); }

std::uint64_t picco_blocchi_grandi_per_test() { return picco.exchange(in_uso.load()); }

}  // namespace parvex::piattaforma
