#pragma once
// Exceptions met where the program speaks in error texts: an allocation that
// fails (std::bad_alloc) on a job's thread or on one of its helpers ends that
// job with an error, never the process.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "comune/risultato.h"

namespace parvex {

// The error a job ends with for the exception `e`: "memoria_esaurita" for
// an allocation that failed, else "errore_sconosciuto" (with the
// exception's text when it has one).
inline Errore errore_da_eccezione(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return errore("memoria_esaurita");
  } catch (const std::exception& x) {
    return errore("errore_sconosciuto", x.what());
  } catch (...) {
  }
  return errore("errore_sconosciuto");
}

// Runs `corpo` on a helper thread: whatever it throws is kept in `dove`
// (the first only) for its owner, instead of ending the process.
template <class F>
void trattieni_eccezioni(std::exception_ptr& dove, F&& corpo) noexcept {
  try {
    corpo();
  } catch (...) {
    if (!dove) dove = std::current_exception();
  }
}

// The whole body of a helper thread whose owner waits on `cv`: what it
// throws is handed over in `dove` (under `m`) and the owner woken, so that
// the owner's next wait ends with that error.
template <class F>
void consegna_eccezioni(std::mutex& m, std::exception_ptr& dove, std::condition_variable& cv, F&& corpo) noexcept {
  std::exception_ptr e;
  trattieni_eccezioni(e, corpo);
  if (!e) return;
  {
    std::lock_guard<std::mutex> l(m);
    dove = e;
  }
  cv.notify_all();
}

}  // namespace parvex
