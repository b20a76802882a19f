#pragma once
// The running program's path as the installation and the ".age" association
// see it, which tests can set.

#include <filesystem>
#include <optional>

#include "comune/risultato.h"

namespace parvex {

// The running program's full path from the system (or the one set for tests);
// "eseguibile_sconosciuto: {}" when the system cannot tell.
Risultato<std::filesystem::path> eseguibile_in_uso();
// Tests only: the path that eseguibile_in_uso answers; nullopt puts the
// system's answer back.
void imposta_eseguibile_per_prova(std::optional<std::filesystem::path> percorso);

}  // namespace parvex
