#pragma once
// The command-line modes. Each decodes its options into the arguments of its
// job's driver (the same driver as the window's command, without the
// command's log lines and progress records), runs it on the main thread,
// prints its result as indented JSON on standard output (or "errore: {}" on
// standard error) and returns the exit code.

#include <optional>

#include "riga_comando/opzioni.h"

namespace parvex::riga_comando {

// Tries the modes in their fixed order; the first whose option is present
// runs and gives the exit code. nullopt when no mode applies.
std::optional<int> esegui_modo(const Argomenti& argomenti);

}  // namespace parvex::riga_comando
