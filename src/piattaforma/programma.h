#pragma once
// The program's own place on the system: its executable, the identity of
// files, its Start-menu shortcut (a desktop entry elsewhere), the delayed
// removal of its install folder, and case folding of texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/risultato.h"

namespace parvex::piattaforma {

namespace fs = std::filesystem;

// The full path of the running executable, from the system
// (/proc/self/exe; GetModuleFileNameW).
Risultato<fs::path> percorso_eseguibile();
// The files that belong beside the executable wherever it is copied (the
// Linux build's window module), by name; none on Windows.
std::vector<std::string> file_accanto_eseguibile();

// What tells one file from another, whatever path names it.
struct IdentitaFile {
  std::uint64_t volume = 0;  // st_dev; volume serial number
  std::uint64_t indice = 0;  // st_ino; file index
  bool operator==(const IdentitaFile&) const = default;
};
// The identity of the file at `percorso` (links followed); nullopt when it
// cannot be read (missing file included).
std::optional<IdentitaFile> identita_file(const fs::path& percorso);
// True when both paths name one and the same existing file.
bool stesso_file(const fs::path& a, const fs::path& b);

// The folder of the user's program shortcuts: the Start menu's Programs
// folder under APPDATA on Windows, the applications folder of the user's
// data folder elsewhere. nullopt when the variable behind it is unset or not
// an absolute path: nothing is ever placed relative to the current folder.
std::optional<fs::path> cartella_collegamenti();
// The shortcut file's name for a product name: "{}.lnk" on Windows,
// "{}.desktop" elsewhere.
fs::path nome_collegamento(std::string_view prodotto);

// Creates (or replaces) the shortcut `file` that starts `destinazione` with no
// arguments in `cartella_lavoro`, with `descrizione` as its comment. On
// Windows through PowerShell's WScript.Shell (the outcome of PowerShell is
// not knowable and not reported); elsewhere a desktop entry written
// atomically.
Esito crea_collegamento(const fs::path& file, const fs::path& destinazione,
                        const fs::path& cartella_lavoro, std::string_view descrizione);

// Removes `cartella` with everything in it about two seconds from now, from
// a detached process that outlives this one (so that the running executable
// inside it can go too). The path is checked before any command is built;
// "percorso_non_sicuro" when the check fails, then nothing is started.
Esito rimuovi_cartella_dopo_uscita(const fs::path& cartella);

// Lower case by the full Unicode simple mappings (invalid UTF-8 replaced).
std::string minuscole(std::string_view testo);

// ------------------------------------------------- text builders (all systems)
// Shared by the implementations and tested on every system.

// `testo` as a single-quoted PowerShell string: every quote mark that
// PowerShell takes as a single quote (U+0027, U+2018, U+2019, U+201A, U+201B)
// is written twice.
std::string stringa_powershell(std::string_view testo);

// The PowerShell script that creates a shortcut (paths as UTF-8 texts).
std::string script_collegamento_powershell(std::string_view file, std::string_view destinazione,
                                           std::string_view cartella_lavoro,
                                           std::string_view descrizione);

// A desktop entry that starts `destinazione` in `cartella_lavoro`; nullopt
// when a text holds a control character (it would break the entry's lines).
std::optional<std::string> voce_desktop(std::string_view nome, std::string_view destinazione,
                                        std::string_view cartella_lavoro,
                                        std::string_view descrizione);

// The text that cmd runs for the delayed removal on Windows: the waiting tool
// (timeout, or ping where there is no timeout) by its absolute path with its
// fixed arguments, then rmdir of the folder in plain double quotes.
// nullopt when either path is not a plain absolute Windows path that cmd takes
// literally between double quotes (drive or UNC form, not a drive root, no
// double quote, percent sign or control character; cmd runs with delayed
// expansion off, so "!" and "^" are plain characters there).
bool percorso_letterale_per_cmd(std::string_view percorso);
std::optional<std::string> comando_rimozione_cmd(std::string_view attesa, std::string_view argomenti_attesa,
                                                 std::string_view cartella);

}  // namespace parvex::piattaforma
