// POSIX implementation of prese.h: poll(2).

#include "piattaforma/prese.h"

#include <poll.h>

#include <cerrno>

namespace parvex::piattaforma {

// Waits in poll for input on the given sockets; pronte is resized to match prese index by index,
// and a timeout returns true with the flags all false.
bool attendi_prese(const std::vector<Presa>& prese, std::vector<bool>& pronte, int millisecondi) {
  std::vector<pollfd> v(prese.size());
  for (std::size_t i = 0; i < prese.size(); ++i) v[i] = pollfd{static_cast<int>(prese[i]), POLLIN, 0};
  int n;
  do {
    n = ::poll(v.data(), static_cast<nfds_t>(v.size()), millisecondi < 0 ? -1 : millisecondi);
  } while (n < 0 && errno == EINTR);
  pronte.assign(prese.size(), false);
  if (n < 0) return false;
  // Errors and hang-ups count as ready too, not just POLLIN.
  for (std::size_t i = 0; i < v.size(); ++i) pronte[i] = v[i].revents != 0;
  return true;
}

}  // namespace parvex::piattaforma
