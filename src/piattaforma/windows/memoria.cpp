#include "piattaforma/memoria.h"

#include <algorithm>

#include "piattaforma/windows/win.h"

namespace parvex::piattaforma::sistema {

// Large pages need a privilege that a normal user lacks; plain committed
// pages still spare the heap a block of this size.
void* alloca_blocco_grande(std::size_t dimensione) {
  return VirtualAlloc(nullptr, dimensione, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void libera_blocco_grande(void* blocco, std::size_t) {
  if (blocco) VirtualFree(blocco, 0, MEM_RELEASE);
}

std::optional<std::uint64_t> memoria_disponibile() {
  // Committed pages count against the commit limit (memory and page file)
  // and are only fast while they fit in physical memory.
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
  return std::min<std::uint64_t>({m.ullAvailPhys, m.ullAvailPageFile, m.ullAvailVirtual});
}

}  // namespace parvex::piattaforma::sistema
