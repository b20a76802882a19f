// Windows implementation of prese.h: WSAPoll.

#include <winsock2.h>

#include "piattaforma/prese.h"

namespace parvex::piattaforma {

// Waits until a socket has something to report or the time runs out, then marks it in pronte at
// the same index. Errors and hang-ups count as ready too; a negative timeout waits without limit.
bool attendi_prese(const std::vector<Presa>& prese, std::vector<bool>& pronte, int millisecondi) {
  std::vector<WSAPOLLFD> v(prese.size());
  for (std::size_t i = 0; i < prese.size(); ++i) {
    v[i].fd = static_cast<SOCKET>(prese[i]);
    v[i].events = POLLRDNORM;
    v[i].revents = 0;
  }
  const int n = WSAPoll(v.data(), static_cast<ULONG>(v.size()), millisecondi < 0 ? -1 : millisecondi);
  pronte.assign(prese.size(), false);
  if (n == SOCKET_ERROR) return false;
  for (std::size_t i = 0; i < v.size(); ++i) pronte[i] = v[i].revents != 0;
  return true;
}

}  // namespace parvex::piattaforma
