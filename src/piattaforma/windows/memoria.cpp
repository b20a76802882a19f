#include "piattaforma/memoria.h"

#include "piattaforma/windows/win.h"

namespace parvex::piattaforma {

// Large pages need a privilege that a normal user lacks; plain committed
// pages still spare the heap a block of this size.
void* alloca_blocco_grande(std::size_t dimensione) {
  return VirtualAlloc(nullptr, dimensione, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void libera_blocco_grande(void* blocco, std::size_t) {
  if (blocco) VirtualFree(blocco, 0, MEM_RELEASE);
}

}  // namespace parvex::piattaforma
