#pragma once
// Visible consoles for work the user should watch (program installs,
// dependency steps). The program starts the console and lets it run on its
// own; it learns the outcome from files that the console's script writes.
//
// On Windows the console is a new PowerShell window. Elsewhere it is a
// detached /bin/sh in a terminal emulator of its own when there is a display
// and "x-terminal-emulator" is on the search path; without one, its output
// goes to a file. It never writes to the program's standard output or error,
// which a caller may be reading through a pipe.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "comune/risultato.h"

namespace parvex::piattaforma {

// This process's id.
std::uint32_t id_processo();

// Starts `script` (PowerShell text on Windows, POSIX shell text elsewhere)
// in a console of its own, with `cartella` as working folder; never waits
// for it. `file_uscita` receives the console's output when it has no window
// to show it in (created for the owner only; unused on Windows). Answers the
// started process's id, or "console_non_avviabile: {}".
Risultato<std::uint32_t> apri_console(const std::string& script, const std::filesystem::path& cartella,
                                      const std::filesystem::path& file_uscita);

// Whether a process with this id is still running (one that has ended but
// not yet been reaped counts as ended).
bool processo_attivo(std::uint32_t pid);

// Base64 of the text's UTF-16LE form: how PowerShell takes -EncodedCommand.
std::string base64_utf16le(std::string_view testo);

}  // namespace parvex::piattaforma
