#pragma once
// Waiting on many sockets at once from one thread: the loopback server
// (servizio_locale.cpp) holds the connections that have not sent a whole
// request yet without a thread, or a timer, for each.

#include <cstdint>
#include <vector>

namespace parvex::piattaforma {

// A socket as the system's socket library numbers it.
using Presa = std::uintptr_t;

// Blocks until one of `prese` can be read (bytes, its end or an error
// waiting) or `millisecondi` have passed (negative: no limit); `pronte[i]`
// then tells whether `prese[i]` can. False when the wait itself failed.
bool attendi_prese(const std::vector<Presa>& prese, std::vector<bool>& pronte, int millisecondi);

}  // namespace parvex::piattaforma
