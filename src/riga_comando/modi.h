#pragma once
// The command-line modes. Each runs one operation on the main thread with the
// silent progress reporter, prints its result as indented JSON on standard
// output (or "errore: {}" on standard error) and returns the exit code.

#include <optional>

#include "riga_comando/opzioni.h"

namespace parvex::riga_comando {

// Tries the modes in their fixed order; the first whose option is present
// runs and gives the exit code. nullopt when no mode applies.
std::optional<int> esegui_modo(const Argomenti& argomenti);

}  // namespace parvex::riga_comando
