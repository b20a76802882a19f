/*
 * Answers questions about programs by winget identifier, trying the search path first and asking
 * winget through interroga when that settles nothing. A query that cannot run reads as a plain no.
 * The PHP identifier is searched for once and then kept for the life of the process.
 */
#include "dipendenze/programmi.h"


#include "dipendenze/interrogazioni.h"

namespace parvex {

namespace {

// The command-line tool that a well-known program puts on the search path.
const char* strumento_rapido(std::string_view id) {
  if (id == "Git.Git") return "git";
  if (id == "OpenJS.NodeJS" || id == "OpenJS.NodeJS.LTS") return "node";
  if (id == "Rustlang.Rustup" || id == "Rustlang.Rust.MSVC") return "cargo";
  // A prefix match, so "Python.Python.3.12" maps to python as well.
  if (id.substr(0, 13) == "Python.Python") return "python";
  if (id.substr(0, 7) == "PHP.PHP") return "php";
  return nullptr;
}

}  // namespace

bool id_valido(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  bool punto = false;
  for (char c : id) {
    const bool ammesso = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         c == '+' || c == '-' || c == '.' || c == '_';
    if (!ammesso) return false;
    punto = punto || c == '.';
  }
  return punto;
}

bool winget_trova(const std::string& sottocomando, const std::string& id) {
  const auto e = interroga("winget", {sottocomando, "--id", id, "--exact"});
  return e && e->codice == 0 && e->uscita.find(id) != std::string::npos;
}

bool programma_installato(const std::string& id) {
  if (!id_valido(id)) return false;
  // A tool on the path settles it without starting winget, whatever its version; otherwise
  // winget's own list decides.
  if (const char* strumento = strumento_rapido(id); strumento && strumento_presente(strumento)) return true;
  return winget_trova("list", id);
}

bool winget_disponibile() {
  const auto e = interroga("winget", {"--version"});
  return e && e->codice == 0;
}

Risultato<std::string> comando_installazione(const std::string& id) {
  if (!id_valido(id)) return errore("programma_non_valido");
  // The identifier goes in unquoted: id_valido admits no space or quote, so it stays one word.
  return "winget install --id " + id + " --accept-package-agreements --accept-source-agreements";
}

std::string cerca_id_winget_php() {
  const char* const candidati[] = {"PHP.PHP.8.4", "PHP.PHP.8.3", "PHP.PHP.8.2"};
  // Subcommand outside, version inside: an installed 8.2 wins over an 8.4 that can only be
  // downloaded.
  for (const char* sotto : {"list", "search"})
    for (const char* c : candidati)
      if (winget_trova(sotto, c)) return c;
  return "PHP.PHP.8.4";
}

std::string id_winget_php() {
  // Concurrent first calls wait for the one search; later calls cost nothing.
  static const std::string id = cerca_id_winget_php();
  return id;
}

}  // namespace parvex
