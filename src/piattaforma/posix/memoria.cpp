#include "piattaforma/memoria.h"

#include <sys/mman.h>

namespace parvex::piattaforma {

void* alloca_blocco_grande(std::size_t dimensione) {
  void* p = ::mmap(nullptr, dimensione, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  ::madvise(p, dimensione, MADV_HUGEPAGE);  // a hint: refused where unsupported
#endif
  return p;
}

void libera_blocco_grande(void* blocco, std::size_t dimensione) {
  if (blocco) ::munmap(blocco, dimensione);
}

}  // namespace parvex::piattaforma
