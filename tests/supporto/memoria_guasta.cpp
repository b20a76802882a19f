/*
 * Puts one shared switch in front of malloc for the whole program, with a per-thread flag that
 * exempts the arming thread.
 */
#include "supporto/memoria_guasta.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace parvex::test {
namespace {

std::atomic<bool> armata{false};
std::atomic<unsigned long> quante{0};
thread_local bool esente = false;

void* prendi_memoria(std::size_t n) {
  if (armata.load(std::memory_order_relaxed) && !esente) {
    quante.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  for (;;) {
    // malloc(0) may return null, which would pass for exhausted memory, so 0 bytes becomes 1.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    // The handler may have freed memory, so malloc is tried again.
    h();
  }
}

}  // namespace

MemoriaGuasta::MemoriaGuasta() {
  esente = true;
  armata.store(true);
}

MemoriaGuasta::~MemoriaGuasta() {
  armata.store(false);
  // Clears only the current thread's flag: destroy the object on the thread that made it.
  esente = false;
}

// Never reset between objects, so compare readings.
unsigned long MemoriaGuasta::fallite() { return quante.load(); }

}  // namespace parvex::test

// The program's allocation functions: malloc and free, as the library's own,
// with the failures above in front.
void* operator new(std::size_t n) { return parvex::test::prendi_memoria(n); }
void* operator new[](std::size_t n) { return parvex::test::prendi_memoria(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
