#pragma once
// Chain resolution: from an archive made against a base back to the full
// archive, every base looked for in the starting archive's folder and checked
// by its creation stamp. The links come back full archive first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "comune/json.h"
#include "comune/risultato.h"

namespace parvex {

class SessioneArchivio;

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

// Errors: those of the manifest reader, "anello_mancante: {base_file}" (also
// for a recorded base_file that is not a plain file name in the chain's
// folder), "anello_sbagliato: {base_file}", "catena_troppo_lunga".
Risultato<std::vector<AnelloCatena>> risolvi_catena(const std::filesystem::path& archivio,
                                                    const std::string& password);
Risultato<std::vector<AnelloCatena>> risolvi_catena(const std::filesystem::path& archivio,
                                                    const std::string& password, SessioneArchivio* sessione);

// The folder in which a chain's bases are looked for: the starting
// archive's parent, "." when it has none.
std::filesystem::path cartella_catena(const std::filesystem::path& archivio);

Json json_catena(const std::vector<AnelloCatena>& anelli);

}  // namespace parvex
