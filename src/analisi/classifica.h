#pragma once
// The rules that judge one git-ignored entry: its category, whether it looks
// like a secret, whether it is made only of links, and its size without the
// build and cache folders inside it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "analisi/rapporto.h"

namespace parvex::analisi {

namespace fs = std::filesystem;

inline constexpr std::uint64_t MASSIMO_FILE_CONFRONTATI = 300;
inline constexpr std::uint64_t MINIMO_FILE_CONFRONTATI = 5;
inline constexpr double QUOTA_COPIA_SPECCHIO = 0.7;
inline constexpr std::uint64_t MASSIMO_CARTELLE_SENSIBILI = 20000;

// The name (valid UTF-8), in full Unicode lower case, contains a fragment
// that marks a secret, or ends with "accounts.json".
bool nome_sensibile(std::string_view nome);

// A file: its own name is sensitive. A folder: some name inside it, at any
// depth, is sensitive (or it has more than 20000 folders, which counts as yes).
bool contiene_sensibili(const fs::path& percorso);

// The path is a link, or a non-empty folder made only of links and of such folders.
bool solo_collegamenti(const fs::path& percorso);

// Bytes of the files below the folder, leaving out links and the folders named
// gen, dist, .vite, .next, build, target, dist-ssr, __pycache__, node_modules.
std::uint64_t dimensione_senza_cache(const fs::path& cartella);

// Both answers for one ignored folder in a single walk:
// contiene_sensibili(cartella) and dimensione_senza_cache(cartella).
struct MisuraIgnorato {
  bool sensibile = false;
  std::uint64_t bytes = 0;
};
MisuraIgnorato misura_cartella_ignorata(const fs::path& cartella);

// Does `cartella` hold a copy of `radice`? At least 5 of at most 300 files
// compared, and 70% of them found at the same place in the root.
bool copia_specchio(const fs::path& radice, const fs::path& cartella);

// The category of an ignored entry. `relativo` is the path as git printed it
// ("/"-separated, relative to `radice`, the folder git ran in); `completo` is
// `radice` joined with it.
Categoria classifica(const fs::path& radice, std::string_view relativo, const fs::path& completo,
                     bool sensibile);

}  // namespace parvex::analisi
