#pragma once
// The result of an import, of one archive or of a chain: what it wrote, the
// links it made or could not make, the memory's keys, the manual steps, the
// entries it refused; and its JSON forms.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comune/json.h"
#include "import/catena.h"

namespace parvex::import {

struct EsitoImport {
  std::uint64_t file_estratti = 0;
  std::vector<std::string> junction_ricreate;   // "{link} → {target}"
  std::vector<std::string> junction_fallite;    // "{link}: {reason}"
  // With the memory restored: per memory folder of the manifest, the key it
  // took under the memory folder, "{recorded key} → {key}" when that is the
  // key of the folder its project now lies in (ChiaviMemoria).
  std::vector<std::string> memoria_ripristinata;
  std::vector<std::string> da_fare_a_mano;
  std::vector<std::string> radici_ripristinate;
  // The archives a chain import restored, full archive first, each with the
  // roots it covers; empty for the import of one archive.
  std::vector<AnelloCatena> anelli;
  // The first NOMI_RIFIUTATI_MOSTRATI entries refused, in the archive's
  // order (a chain's link after link), each "{entry}: {reason}": a path that
  // would leave its folder or pass through a link already on disk, a name
  // this system cannot hold as it stands. How many were refused is not part
  // of the JSON form: the manual step "voci_rifiutate:{}" carries it, and
  // the log names every one it shows here.
  std::uint64_t voci_rifiutate = 0;
  std::vector<std::string> rifiutate;
  // The replaced roots left aside in the destination under
  // "{root}.parvex-vecchia-{hex}", by this import or an earlier one, because
  // their removal failed (a read-only folder, another file system mounted
  // inside) or was cut short: paths, sorted. The log says why for this
  // import's own.
  std::vector<std::string> cartelle_vecchie;
};
PARVEX_JSON_RECORD(EsitoImport, file_estratti, junction_ricreate, junction_fallite, memoria_ripristinata, da_fare_a_mano, radici_ripristinate, anelli, rifiutate, cartelle_vecchie)

// How many refused entries the result and the log line show.
inline constexpr std::size_t NOMI_RIFIUTATI_MOSTRATI = 20;

// The JSON form (compact for the commands, indented for the command line).
Json json_esito_import(const EsitoImport& esito);
std::string serializza_esito_import_indentato(const EsitoImport& esito);

}  // namespace parvex::import
