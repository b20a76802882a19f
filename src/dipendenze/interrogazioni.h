#pragma once
// Short child processes that ask the system something (python, winget):
// found on the search path only, started in the user's own temporary folder
// (never in a folder that a project or an archive controls) and told to
// write UTF-8, so that an accented user folder comes back intact.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex {

// Runs `programma` (a name looked up on PATH) with the arguments; nothing
// when it is not on PATH or cannot be started.
std::optional<piattaforma::EsitoProcesso> interroga(std::string_view programma,
                                                     const std::vector<std::string>& argomenti);

// Whether a tool can be found on the search path (what `where` answers).
bool strumento_presente(std::string_view nome);

}  // namespace parvex
