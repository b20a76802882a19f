#pragma once
// The current user's registry as the system tool reg sees it.
//
// Every registry access of the program goes through reg's command line
// ("query", "add", "delete"), and its answers are read from reg's own output
// layout and exit code. On Windows that is the real reg.exe, started by its
// absolute path in the system folder. Elsewhere a per-user settings file
// stands in for the registry and answers the same command lines in-process,
// with the same layout and exit codes, so one reader of reg's output serves
// every system.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "comune/risultato.h"
#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

// Runs reg with these arguments (each passed on its own, no console window)
// and waits for it. Fails only when reg cannot be started; a refusal of reg
// comes back as its exit code and standard error.
Risultato<EsitoProcesso> esegui_reg(const std::vector<std::string>& argomenti);

// Where the stand-in keeps the registry (a file under the roaming settings
// folder); nullopt on Windows, which has the real one, and when there is no
// settings folder.
std::optional<fs::path> file_registro_sostitutivo();

// The stand-in itself, working on the given file: understands
//   query KEY [/v NAME | /ve]
//   add KEY (/v NAME | /ve) [/t REG_SZ] [/d DATA] [/f]
//   delete KEY [/v NAME | /ve] [/f]
// for keys under HKCU (or HKEY_CURRENT_USER). Keys and value names compare
// without regard to ASCII case, as in the registry. Writes replace the file
// atomically; a file that cannot be read back as the stand-in's own is never
// overwritten. Calls are serialised within the process.
Risultato<EsitoProcesso> esegui_reg_su_file(const fs::path& file,
                                            const std::vector<std::string>& argomenti);

}  // namespace parvex::piattaforma
