#pragma once
// git as the analysis uses it: state queries, and the listing of the content
// that git ignores, classified entry by entry.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analisi/rapporto.h"

namespace parvex::analisi {

namespace fs = std::filesystem;

// Nested repositories are entered down to this depth below the root.
inline constexpr unsigned PROFONDITA_MASSIMA_ANNIDATI = 3;

// What the git queries about one root came to, beyond their answers.
struct SessioneGit {
  bool rifiutato = false;  // git refused the repository for its owner (safe.directory)
  bool scaduto = false;    // a query ran past limite_git() and was ended
  bool fermato = false;    // a stop of the job ended a query
  // After a query was ended no other is started: the file that held it
  // (a FIFO as .gitignore, say) would hold the next one as long.
  bool interrotta() const { return scaduto || fermato; }
};

// Runs git in `cartella` with `argomenti`; the standard output trimmed of
// white space at both ends when git ended with exit code 0, else nothing.
// git runs read-only: no optional locks (the index is never rewritten), no
// file-system monitor hook, and paths printed as they are (no octal quoting).
// It starts no command that the repository's own configuration names: the
// repository's filter drivers are switched off for the run. Each git
// process is ended, with all it started, after limite_git() or at once when
// the job is stopped; `sessione`, when given, records that (and a refusal
// for the repository's owner), and once it is interrotta nothing is run.
std::optional<std::string> esegui_git(const fs::path& cartella, const std::vector<std::string>& argomenti,
                                      SessioneGit* sessione = nullptr);

// The time bound of one git process: two minutes, far beyond what a status
// of a large repository takes, for a project file that never ends.
std::chrono::milliseconds limite_git();
// Tests only: another bound (zero or less: the usual one again).
void imposta_limite_git_per_prova(std::chrono::milliseconds limite);

// A remote address without the credentials it may carry: a password is
// dropped from any "scheme://user:password@host" address, and the whole user
// part from http and https addresses (where it is often an access token).
// The report is shown, and written into archives and guides.
std::string remote_senza_credenziali(std::string_view remote);

// `rev-list --count` output as a number: optional "+", decimal digits only,
// within 64 bits; anything else is 0.
std::uint64_t leggi_conteggio(std::string_view testo);

// Lines of `testo` (ending at "\n", a "\r" before it dropped) that are not blank.
std::uint64_t conta_righe_piene(std::string_view testo);

// The names of the filter drivers that the repository's own configuration
// sets, from the output of `config -z --show-scope --get-regexp ^filter\.`
// (records "scope NUL key [LF value] NUL"), each once, in order; those of
// the "system" and "global" scopes are left out. Nothing when a record is
// cut short.
std::optional<std::vector<std::string>> filtri_da_configurazione(std::string_view uscita);

// The ignored paths in the NUL-separated output of `status --porcelain -z
// --ignored`, in git's order, trailing "/" removed, each relative to the
// folder whose path below the top of the work tree is `prefisso` ("" or
// "a/b/"); paths outside it are dropped.
std::vector<std::string> percorsi_ignorati(std::string_view uscita_z, std::string_view prefisso);

// The submodules' paths in the NUL-separated output of `ls-files -z
// --stage`: the entries of mode 160000, each once, in git's order.
std::vector<std::string> percorsi_sottomoduli(std::string_view uscita_z);

// The work trees' paths in the NUL-separated output of `worktree list
// --porcelain -z`, in git's order (the main work tree first, unless the
// repository is bare).
std::vector<std::string> percorsi_worktree(std::string_view uscita_z);

// The git-ignored entries of `cartella` worth carrying, in git's order;
// nested repositories and initialised submodules (theirs too, at any depth)
// are listed through their own git, their entries carrying `prefisso` +
// their relative path + "/".
std::vector<VoceDaPortare> elenca_ignorati(const fs::path& cartella, const std::string& prefisso,
                                           unsigned profondita, SessioneGit* sessione = nullptr);

}  // namespace parvex::analisi
