#pragma once
// The one walk of a root's tree that the analysis makes for its links, its
// excluded caches, its size and the markers of required programs, and the
// size walks it starts. Folders are listed on several threads; the result is
// the one a walk on one thread gives.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analisi/rapporto.h"
#include "registro/avanzamento.h"

namespace parvex::analisi {

namespace fs = std::filesystem;

inline constexpr const char* FASE_ANALISI = "analisi";

struct EsitoCammino {
  std::vector<JunctionTrovata> junction;
  std::vector<Avviso> avvisi;
  std::vector<CacheEsclusa> cache;
  // Bytes of the tree outside the excluded caches (".git" included).
  std::uint64_t bytes_fuori_cache = 0;
  std::set<std::string> programmi;
  // False when a stop came before the first folders that the markers are
  // taken from were all listed.
  bool programmi_completi = true;
};

// The folders entered are those outside ".git", ".vite", "target",
// "__pycache__" and "node_modules"; in the order of a walk on one thread
// (deepest-last-listed first) the links and caches are listed, and the
// markers come from the first 5000 folders taken from its stack, as the
// program walk alone would find them. The caches and ".git" are measured
// whole. Every folder opened, here and in the size walks, grows `contatore`,
// goes into the reporter and may name a progress record; the reporter is
// used on this thread only. After a stop the result is the walk's up to the
// first folder not listed, less the caches not measured to their end.
EsitoCammino cammina_radice(const fs::path& radice, const std::vector<fs::path>& radici,
                            ContestoAvanzamento& avanzamento, std::uint64_t& contatore);

// Bytes of everything under `cartella` (links neither counted nor followed).
// Counts each folder it opens in `contatore`, reports it as "analisi"
// progress and stops at the next folder once the stop flag is set.
std::uint64_t dimensione_cartella(const fs::path& cartella, ContestoAvanzamento& avanzamento,
                                  std::uint64_t& contatore);

}  // namespace parvex::analisi
