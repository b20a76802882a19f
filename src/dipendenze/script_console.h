#pragma once
// The scripts that a console run executes: pure text builders, the same on
// every system, so that their exact text is tested everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// A command in the two forms the console runners take: the text handed to
// PowerShell and the same command as separate words for the POSIX shell.
struct ComandoConsole {
  std::string powershell;
  std::vector<std::string> parole;
};

// A single-quoted PowerShell string. PowerShell ends such a string at any of
// five quote marks (U+0027 and U+2018-U+201B), so each is doubled.
std::string apici_powershell(std::string_view testo);

// A single-quoted POSIX shell word ('...' with every ' written as '\'').
std::string apici_posix(std::string_view testo);

// What the console script needs besides the command.
struct ParametriScript {
  std::string file_pid;
  std::string file_esito;
  std::string messaggio_errore;
  std::string messaggio_chiusura;
  int pausa_errore_secondi = 900;  // how long a failed run stays open
};

// The PowerShell script of one console run: writes its process id, refreshes
// the search path, goes to `cartella` (when given), runs `comando`, writes
// the exit code and on failure shows the messages and stays open.
std::string script_powershell(const std::string& comando, const std::string* cartella,
                              const ParametriScript& p);

// The POSIX shell equivalent, with the same two files.
std::string script_posix(const std::vector<std::string>& parole, const std::string* cartella,
                         const ParametriScript& p);

}  // namespace parvex
