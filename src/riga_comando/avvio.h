#pragma once
// Program start: decides from the arguments alone what this process does.

#include <functional>
#include <string>
#include <vector>

namespace parvex {

// The window start, run when no command-line mode applies; returns the exit
// code. Empty in a build without a window. It is handed the archive to open:
// the single argument, when that names an existing path (a link by what it
// leads to) and does not begin with "--" (a double-clicked ".age" file);
// empty otherwise.
using AvvioFinestra = std::function<int(const std::string& archivio_da_aprire)>;

// The program's entry after process start-up; returns the exit code.
int avvia(const std::vector<std::string>& argomenti, const AvvioFinestra& finestra);

// The exit code of a start that stops as a fatal error.
inline constexpr int CODICE_ERRORE_FATALE = 101;
// Writes the message as one line to standard error; returns the fatal code.
int errore_fatale(const std::string& messaggio);

}  // namespace parvex
