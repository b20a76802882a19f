#pragma once
// Exceptions met where the program speaks in error texts: an allocation that
// fails (std::bad_alloc) on a job's thread or on one of its helpers ends that
// job with an error, never the process.

#include <exception>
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

}  // namespace parvex
