#pragma once
// Inspection of an archive: what it holds, per branch, who made it, and what
// a restore into a given destination would overwrite. One sequential pass;
// nothing is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archivio/manifesto.h"
#include "comune/json.h"
#include "comune/risultato.h"

namespace parvex {
class SessioneArchivio;
}  // namespace parvex

namespace parvex::import {

struct AnteprimaArchivio {
  ManifestoLetto manifesto;
  std::uint64_t file_totali = 0;   // entries other than the manifest
  std::uint64_t bytes_totali = 0;  // their sizes from the headers
  std::vector<std::pair<std::string, std::uint64_t>> per_ramo;  // ascending by branch
  std::string utente_attuale;
  std::vector<std::string> sovrascriverebbe;
  std::vector<std::string> sovrascriverebbe_memoria;
};
PARVEX_JSON_RECORD(AnteprimaArchivio, manifesto, file_totali, bytes_totali, per_ramo, utente_attuale, sovrascriverebbe, sovrascriverebbe_memoria)

// Errors: those of the archive reader, "voce_illeggibile: {}",
// "percorso_illeggibile: {}", "manifesto_illeggibile: {}",
// "manifesto_non_valido: {}", "manifesto_mancante". Only the first
// "manifesto.json" is the manifest; a later entry of that name is passed
// over like the first and counted nowhere.
Risultato<AnteprimaArchivio> esamina_archivio(const std::filesystem::path& archivio, const std::string& password,
                                              const std::optional<std::filesystem::path>& destinazione);
// The same within a larger operation that keeps the archives' keys.
Risultato<AnteprimaArchivio> esamina_archivio(const std::filesystem::path& archivio, const std::string& password,
                                              const std::optional<std::filesystem::path>& destinazione,
                                              SessioneArchivio* sessione);

// The same keys and order in both forms: json_compatto for the command,
// json_indentato for the command line.
Json json_anteprima_archivio(const AnteprimaArchivio& anteprima);
// The text of json_compatto or json_indentato of json_anteprima_archivio,
// written in pieces: the manifest's index and deletions are never held as
// JSON values.
void scrivi_anteprima_archivio(const AnteprimaArchivio& anteprima, bool indentato, const ScritturaTesto& scrivi);

// The branch of an entry name: the text before the first "/", or the whole
// name.
std::string ramo_voce(const std::string& nome);

// The assistant's memory folder of the current user (".claude/projects" in
// the profile), or none when the profile folder is unknown: nothing is ever
// looked up or written relative to the working folder.
std::optional<std::filesystem::path> cartella_memoria_assistente();

// Where the memory folders of an archive go back under the memory folder
// when its roots are restored into `destinazione`. The assistant finds a
// project's memory by the key of the project's folder (the analysis' rule:
// the path with ":", "\" and "/" turned into "-"), so each folder takes the
// key of `destinazione` joined with the slug of the root it was found for:
// the root whose origin path, or a folder above it, has the recorded key
// (the root's own first, then the first root in order). A folder no root
// claims, or whose new key an earlier one took or no folder name can hold,
// keeps its recorded key.
class ChiaviMemoria {
 public:
  ChiaviMemoria() = default;
  ChiaviMemoria(const ManifestoLetto& manifesto, const std::filesystem::path& destinazione);
  // The key taken by the recorded key `chiave` (itself when no pair names it).
  std::string_view nuova(std::string_view chiave) const;
  // {recorded key, key taken}, in the manifest's order, once per recorded key.
  const std::vector<std::pair<std::string, std::string>>& coppie() const { return coppie_; }

 private:
  std::vector<std::pair<std::string, std::string>> coppie_;
};

}  // namespace parvex::import
