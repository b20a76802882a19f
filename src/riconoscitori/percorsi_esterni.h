#pragma once
// External folders: folders outside the roots that a project's configuration
// files name. Recognisers read a root's configuration files and return every
// absolute Windows path they hold; trova_percorsi_esterni merges the findings
// of all roots, measures the folders outside every root, marks nesting and
// sorts the list.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comune/json.h"
#include "riconoscitori/testo_progetto.h"

namespace parvex {

// One raw finding of a recogniser.
struct PercorsoTrovato {
  std::string percorso;  // trimmed, every slash turned into a backslash
  std::string origine;   // "file → json.path"
  bool in_uso = false;   // the root folder of the active project
};

// One external folder of the result.
struct PercorsoEsterno {
  std::string percorso;       // exactly as found: the merge key
  std::string riconoscitore;  // the recogniser that found it first
  std::vector<std::string> origini;
  bool esiste = false;
  std::uint64_t bytes = 0;
  std::uint64_t file = 0;
  bool gia_coperto = false;
  std::optional<std::string> contenuto_in;
  bool in_uso = false;
};
PARVEX_JSON_RECORD(PercorsoEsterno, percorso, riconoscitore, origini, esiste, bytes, file, gia_coperto, contenuto_in, in_uso)

class Riconoscitore {
 public:
  virtual ~Riconoscitore() = default;
  virtual std::string nome_riconoscitore() const = 0;
  virtual bool riconosce(const std::filesystem::path& radice) const = 0;
  virtual std::vector<PercorsoTrovato> percorsi(const std::filesystem::path& radice) const = 0;
};

// The recogniser of projects holding "corvin_config.json".
class RiconoscitoreCorvin : public Riconoscitore {
 public:
  std::string nome_riconoscitore() const override { return "corvin"; }
  bool riconosce(const std::filesystem::path& radice) const override;
  std::vector<PercorsoTrovato> percorsi(const std::filesystem::path& radice) const override;
};

// Every external folder named by the roots' configuration files; never fails.
std::vector<PercorsoEsterno> trova_percorsi_esterni(const std::vector<std::filesystem::path>& radici);

// What the search of the command line and of the command is given.
struct ArgomentiPercorsiEsterni {
  std::vector<std::string> radici;
  // The count line and one line per folder found: the command writes them,
  // the command line writes no line of its own.
  bool registra = true;
};

// trova_percorsi_esterni over the root texts; never fails.
std::vector<PercorsoEsterno> percorsi_esterni(const ArgomentiPercorsiEsterni& a);

// The second half of trova_percorsi_esterni: merges findings (each with the
// name of its recogniser, in finding order), completes, nests and sorts them.
std::vector<PercorsoEsterno> componi_percorsi_esterni(
    const std::vector<std::pair<std::string, PercorsoTrovato>>& trovati,
    const std::vector<std::filesystem::path>& radici);

// The list as compact JSON ("[]" when empty).
std::string serializza_percorsi_esterni(const std::vector<PercorsoEsterno>& percorsi);
Json json_percorsi_esterni(const std::vector<PercorsoEsterno>& percorsi);

// A project JSON file: nothing when unreadable, larger than
// MASSIMO_FILE_PROGETTO, not UTF-8 or not JSON; any
// number of leading byte order marks is dropped.
std::optional<JsonProgetto> leggi_json(const std::filesystem::path& file);

// Appends every path string inside `valore` with its JSON path.
void cerca_percorsi_json(const JsonProgetto& valore, const std::string& percorso_json,
                         std::vector<std::pair<std::string, std::string>>& trovati);

// Whether a trimmed text is an absolute drive path (C:\x, d:/x).
bool stringa_percorso(std::string_view testo);

// Bytes and files below a folder, from the listings; at most 50000 folders
// read; junctions and symbolic links are skipped.
inline constexpr std::uint64_t CARTELLE_MASSIME_MISURA = 50000;
std::pair<std::uint64_t, std::uint64_t> misura_cartella(const std::filesystem::path& cartella,
                                                        std::uint64_t limite = CARTELLE_MASSIME_MISURA);

}  // namespace parvex
