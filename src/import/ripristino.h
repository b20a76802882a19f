#pragma once
// Import of one archive and of a whole chain into a destination folder: one
// read of the archive that checks it and writes its files under temporary
// names, then, once it has checked whole, the optional emptying of the root
// folders and the files under their names; the junctions, the assistant's
// memory and the manual steps.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comune/json.h"
#include "comune/risultato.h"
#include "import/catena.h"
#include "registro/avanzamento.h"

namespace parvex {

class SessioneArchivio;
struct ManifestoLetto;
namespace import {
class Sostituzione;
}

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
};
PARVEX_JSON_RECORD(EsitoImport, file_estratti, junction_ricreate, junction_fallite, memoria_ripristinata, da_fare_a_mano, radici_ripristinate, anelli, rifiutate)

// How many refused entries the result and the log line show.
inline constexpr std::size_t NOMI_RIFIUTATI_MOSTRATI = 20;

// The JSON form (compact for the commands, indented for the command line).
Json json_esito_import(const EsitoImport& esito);
std::string serializza_esito_import_indentato(const EsitoImport& esito);

// Manual step added when the memory restore was asked but the profile folder
// of the current user is unknown.
inline constexpr const char* MEMORIA_SENZA_PROFILO = "memoria_non_ripristinata:profilo_utente_sconosciuto";

// The per-file progress step of the extraction: one more file, whose bytes
// were counted as its data came.
void conta_estratti(ContestoAvanzamento& avanzamento, const std::string& nome);

// What the two imports can be given besides their arguments (tests, and the
// chain import for its links).
struct OpzioniImport {
  // Whether a program (winget identifier) is installed; the system's check
  // when empty.
  std::function<bool(const std::string&)> programma_installato;
  // Keys of the archives opened by the operation (one derivation per archive).
  SessioneArchivio* sessione = nullptr;
  // The caller holds the destination's lock (the chain import, for all its
  // links); otherwise the import takes it for its run.
  bool destinazione_bloccata = false;
  // The replaced roots of a chain import: every link writes their files
  // into their new folders, and the chain swaps them once its last link is
  // restored (the link's junctions in them wait for that too).
  import::Sostituzione* sostituzione = nullptr;
  // The chain import: the password of the links that `password` does not
  // open (PasswordCatena).
  std::optional<std::string> password_base;
};

// What the user asks of an import besides its archive and its destination,
// by name, so that the two choices cannot trade places.
struct RichiestaImport {
  // The assistant's memory is written back under the profile too.
  bool ripristina_memoria = false;
  // The root folders the archive brings back are emptied first: each
  // takes the archive's content alone.
  bool sostituisci = false;
};

// Errors: those of the archive reader and of the manifest,
// "voce_illeggibile: {}" (also an entry whose size differs from its row of
// the index), "percorso_illeggibile: {}", "manifesto_mancante",
// "spazio_insufficiente: {}" (the entries' sizes together exceed the free
// space read at the destination before anything was written; nothing is
// written beyond it), "non_cancellabile: {}", "cartella_non_creabile: {}",
// "estrazione_fallita: {}". Until the whole archive has checked nothing
// stands under a final name, and a check that fails takes away what was
// written: the destination is as it was. The failures of the writing come
// after the check's; the files written before one are placed.
Risultato<EsitoImport> ripristina_archivio(const std::filesystem::path& archivio, const std::string& password,
                                           const std::filesystem::path& destinazione, const RichiestaImport& richiesta,
                                           ContestoAvanzamento& avanzamento, const OpzioniImport& opzioni = {},
                                           ManifestoLetto* manifesto = nullptr);

// The whole chain that ends with `archivio`, full archive first, each link's
// deletions applied after it. Errors: those of risolvi_catena, those of
// ripristina_archivio for the last link and "anello_fallito: {file}: {error}"
// for an earlier one.
Risultato<EsitoImport> ripristina_catena(const std::filesystem::path& archivio, const std::string& password,
                                         const std::filesystem::path& destinazione, const RichiestaImport& richiesta,
                                         ContestoAvanzamento& avanzamento, const OpzioniImport& opzioni = {});

}  // namespace parvex
