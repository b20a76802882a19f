#pragma once
// Chain resolution: from an archive made against a base back to the full
// archive, every base looked for in the starting archive's folder and checked
// by its creation stamp and, where the link records it, by its id. The
// links come back full archive first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "comune/json.h"
#include "comune/risultato.h"

namespace parvex {
class SessioneArchivio;
}  // namespace parvex

namespace parvex::import {

struct AnelloCatena {
  std::string file;     // the archive's file name
  std::string tipo;     // the chain record's mode word, "pieno" without one
  std::string creato;
  std::uint32_t progressivo = 0;
  // The roots the link covers (their slugs, in its manifest's order): what
  // it restores and where its deletions apply.
  std::vector<std::string> radici;

  bool operator==(const AnelloCatena&) const = default;
};
PARVEX_JSON_RECORD(AnelloCatena, file, tipo, creato, progressivo, radici)

// More than this many links collected while the last still has a base, or
// a base that is already a link of the chain (a cycle, which could only go
// round to this bound): "catena_troppo_lunga" (a chain of 201 archives
// resolves).
inline constexpr std::size_t MASSIMO_ANELLI = 200;

// The passwords a chain is opened with: every archive of it with the first
// of them that opens it, so that a link whose password differs from its
// base's (the export lets them differ) is restored all the same.
struct PasswordCatena {
  std::string password;
  // The base's, when it differs.
  std::optional<std::string> base;
};

// Errors: those of the manifest reader for the starting archive;
// "password_errata_anello: {base_file}" for a base that neither password
// opens, "anello_fallito: {base_file}: {error}" for one that the manifest
// reader refuses otherwise; "anello_mancante: {base_file}" (also for a
// recorded base_file that is not a plain file name in the chain's folder),
// "anello_sbagliato: {base_file}", "catena_troppo_lunga".
Risultato<std::vector<AnelloCatena>> risolvi_catena(const std::filesystem::path& archivio,
                                                    const std::string& password);
Risultato<std::vector<AnelloCatena>> risolvi_catena(const std::filesystem::path& archivio,
                                                    const std::string& password, SessioneArchivio* sessione);
// The same with two passwords; `con_base`, when given, gets for each link
// (in the order of the result) whether the base's password opened it.
Risultato<std::vector<AnelloCatena>> risolvi_catena(const std::filesystem::path& archivio,
                                                    const PasswordCatena& password, SessioneArchivio* sessione,
                                                    std::vector<bool>* con_base = nullptr);

// The folder in which a chain's bases are looked for: the starting
// archive's parent, "." when it has none.
std::filesystem::path cartella_catena(const std::filesystem::path& archivio);

Json json_catena(const std::vector<AnelloCatena>& anelli);

}  // namespace parvex::import
