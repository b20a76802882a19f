#pragma once
// Programs on the PC, named by their winget package identifiers: whether one
// is installed, whether winget itself is usable, which identifiers are
// acceptable and the command line that installs one.

#include <string>
#include <string_view>

#include "comune/risultato.h"

namespace parvex {

// 1 to 100 characters from [0-9A-Za-z+._-], at least one ".".
bool id_valido(std::string_view id);

// Never fails: a tool that cannot run counts as "not installed".
bool programma_installato(const std::string& id);

bool winget_disponibile();

// "winget install --id {} --accept-package-agreements --accept-source-agreements",
// or "programma_non_valido".
Risultato<std::string> comando_installazione(const std::string& id);

// Whether `winget <sottocomando> --id <id> --exact` succeeds and prints the id.
bool winget_trova(const std::string& sottocomando, const std::string& id);

// The winget identifier of PHP: an installed version first, then one that
// winget can install, else "PHP.PHP.8.4"; worked out once per process.
std::string id_winget_php();
// The same search, not kept (for tests).
std::string cerca_id_winget_php();

}  // namespace parvex
