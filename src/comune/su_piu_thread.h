#pragma once
// Running one piece of work on several threads at once, this one among them.

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace parvex {

// Runs `lavoro` on `n` threads, this one among them, and waits for all; with
// fewer when no more can be started.
template <class F>
void su_piu_thread(unsigned n, F& lavoro) {
  std::vector<std::thread> thread;
  for (unsigned t = 1; t < n; ++t) {
    try {
      thread.emplace_back(std::ref(lavoro));
    } catch (const std::system_error&) {
      break;
    }
  }
  lavoro();
  for (auto& t : thread) t.join();
}

// The threads a walk lists folders on: the machine's cores, at most 8 (more
// only wait on the same disk).
inline unsigned thread_per_elenchi() { return std::min(std::max(1u, std::thread::hardware_concurrency()), 8u); }

}  // namespace parvex
