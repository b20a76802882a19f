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
#include "import/esito.h"
#include "registro/avanzamento.h"

namespace parvex {
class SessioneArchivio;
struct ManifestoLetto;
}  // namespace parvex

namespace parvex::import {

class Sostituzione;

// Manual step added when the memory restore was asked but the profile folder
// of the current user is unknown.
inline constexpr const char* MEMORIA_SENZA_PROFILO = "memoria_non_ripristinata:profilo_utente_sconosciuto";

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
  std::optional<std::string> password_base{};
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
// deletions applied after it. Before each link, what the chain itself puts
// at a place where that link puts something of another kind (a file of its
// links' indexes, a folder holding only such files, a link as the chain
// makes it) is cleared, and so is a link the chain made that the link no
// longer records as it is; what the chain does not put there stays, and
// the entry that needs its place is refused. With replacement the roots of
// every link are replaced. Errors: those of risolvi_catena, those of
// ripristina_archivio for the last link and "anello_fallito: {file}: {error}"
// for an earlier one.
Risultato<EsitoImport> ripristina_catena(const std::filesystem::path& archivio, const std::string& password,
                                         const std::filesystem::path& destinazione, const RichiestaImport& richiesta,
                                         ContestoAvanzamento& avanzamento, const OpzioniImport& opzioni = {});

}  // namespace parvex::import
