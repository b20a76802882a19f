#pragma once
// Running one piece of work on several threads at once, this one among them.

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parvex {

// Runs `lavoro` on `n` threads, this one among them, and waits for all; with
// fewer when no more can be started. What `lavoro` throws on any of them
// (memory exhausted, say) is thrown here once all have ended, the first
// only; a `lavoro` that shares its work out must let the others end when
// one of them leaves by an exception.
template <class F>
void su_piu_thread(unsigned n, F& lavoro) {
  std::mutex m;
  std::exception_ptr primo;
  auto protetto = [&] {
    try {
      lavoro();
    } catch (...) {
      std::lock_guard<std::mutex> l(m);
      if (!primo) primo = std::current_exception();
    }
  };
  std::vector<std::thread> thread;
  for (unsigned t = 1; t < n; ++t) {
    try {
      thread.emplace_back(protetto);
    } catch (const std::exception&) {
      break;  // no thread, or no room for one: fewer do the work
    }
  }
  protetto();
  for (auto& t : thread) t.join();
  if (primo) std::rethrow_exception(primo);
}

}  // namespace parvex
