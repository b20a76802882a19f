// POSIX: writing at a position of an open file.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

// Writes the whole buffer at a given offset with pwrite, repeating after short writes, and leaves
// the descriptor's own position unmoved.
Esito File::scrivi_in(std::uint64_t posizione, const void* dati, std::size_t n) {
  const char* p = static_cast<const char*>(dati);
  while (n > 0) {
    const ssize_t r = ::pwrite(static_cast<int>(maniglia_), p, n, static_cast<off_t>(posizione));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errore("scrittura_fallita", std::strerror(errno));
    }
    // All three advance together: if 4 of 10 bytes go in at 100, the next pass writes 6 at 104.
    p += r;
    n -= static_cast<std::size_t>(r);
    posizione += static_cast<std::uint64_t>(r);
  }
  return {};
}

}  // namespace parvex::piattaforma
