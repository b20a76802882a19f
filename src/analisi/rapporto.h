#pragma once
// The analysis report of one root folder and its records, with their JSON.
// Field order is the order of the JSON keys; every field is always written
// (an absent optional value as null).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comune/json.h"

namespace parvex::analisi {

struct StatoGit {
  bool is_repo = false;
  std::optional<std::string> remote;
  std::optional<std::string> branch;  // empty text for a detached head
  std::uint64_t commit_non_pushati = 0;
  std::uint64_t file_sporchi = 0;
};
PARVEX_JSON_RECORD(StatoGit, is_repo, remote, branch, commit_non_pushati, file_sporchi)

// One link (junction, symbolic link or other reparse point) under a root.
struct JunctionTrovata {
  std::string percorso;      // relative to the root, parts joined by "\"
  std::string destinazione;  // target text, or DESTINAZIONE_ILLEGGIBILE
  bool destinazione_interna = false;
};
PARVEX_JSON_RECORD(JunctionTrovata, percorso, destinazione, destinazione_interna)

inline constexpr const char* DESTINAZIONE_ILLEGGIBILE = "(destinazione illeggibile)";

enum class Categoria { Segreti, MediaGenerati, CopiaSpecchio, Configurazione, OutputBuild, Altro };

const char* nome_categoria(Categoria c);

// One git-ignored entry worth carrying.
struct VoceDaPortare {
  std::string percorso;  // relative to the root, parts joined by "/"
  std::uint64_t bytes = 0;
  Categoria categoria = Categoria::Altro;
  bool sensibile = false;
};
// Written as the variant's name.
inline void to_json(Json& j, Categoria c) { j = nome_categoria(c); }
PARVEX_JSON_RECORD(VoceDaPortare, percorso, bytes, categoria, sensibile)

// One build-cache folder left out, or the group of all "__pycache__" folders.
struct CacheEsclusa {
  std::string percorso;  // relative to the root, parts joined by "\"
  std::uint64_t bytes = 0;
  std::uint64_t raggruppate = 1;
};
PARVEX_JSON_RECORD(CacheEsclusa, percorso, bytes, raggruppate)

// The coding assistant's memory folder that belongs to a root.
struct MemoriaAssistente {
  std::string percorso;
  std::string chiave;
  std::string agganciata_a;
  std::uint64_t file = 0;
  std::uint64_t bytes = 0;
};
PARVEX_JSON_RECORD(MemoriaAssistente, percorso, chiave, agganciata_a, file, bytes)

struct Avviso {
  std::string codice;
  std::map<std::string, std::string> parametri;  // ordered by key
};
PARVEX_JSON_RECORD(Avviso, codice, parametri)

struct RadiceAnalizzata {
  std::string radice;
  bool esiste = false;
  StatoGit git;
  std::vector<JunctionTrovata> junction;
  std::vector<VoceDaPortare> da_portare;
  std::vector<CacheEsclusa> cache_escluse;
  std::vector<std::string> programmi_richiesti;
  std::optional<MemoriaAssistente> memoria;
  std::uint64_t bytes_da_archiviare = 0;
  bool fermata = false;
  std::vector<Avviso> avvisi;
};
PARVEX_JSON_RECORD(RadiceAnalizzata, radice, esiste, git, junction, da_portare, cache_escluse, programmi_richiesti, memoria, bytes_da_archiviare, fermata, avvisi)

Json json_stato_git(const StatoGit& g);
Json json_radice_analizzata(const RadiceAnalizzata& r);
// The array of reports, in their order.
Json json_radici_analizzate(const std::vector<RadiceAnalizzata>& rapporti);

// Appends the compact form of one report to `buffer`.
void serializza_radice_analizzata(const RadiceAnalizzata& r, std::string& buffer);
// The compact array that answers a scan: "[" reports joined by "," "]".
std::string serializza_radici_compatte(const std::vector<RadiceAnalizzata>& rapporti);
// The indented array that the command line prints for a scan.
std::string serializza_radici_indentate(const std::vector<RadiceAnalizzata>& rapporti);

}  // namespace parvex::analisi
