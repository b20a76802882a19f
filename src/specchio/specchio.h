#pragma once
// The mirror: one subfolder per root inside a destination folder, every file
// of the root at its relative path carrying its source's last-write time,
// plain or encrypted file by file in the age format (".age" appended). The
// destination's own files are the only state: every operation compares the
// listing of a root with the listing of its subfolder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "comune/json.h"
#include "comune/risultato.h"
#include "registro/avanzamento.h"

namespace parvex::specchio {

// One file of a listing.
struct VoceSpecchio {
  std::uint64_t bytes = 0;
  std::uint64_t modificato = 0;  // whole seconds since 1970, 0 before
  // The path below the listed folder in the file system's own form. The key
  // is text (invalid parts replaced); this is what opens the file, so a name
  // that is not valid Unicode is still read and written under its own name.
  // Kept as a plain string: a path object costs an allocation per file.
  std::filesystem::path::string_type nativo;
  std::filesystem::path relativo() const { return std::filesystem::path(nativo); }
};

// Relative path with "/" separators -> file, in byte order of the keys.
using Elenco = std::map<std::string, VoceSpecchio>;


// The name of a root's subfolder in the destination: the root's last name,
// or for a path without one (a drive or share root) the whole path with
// ":", "\" and "/" turned into "-".
std::string nome_sottocartella(const std::filesystem::path& radice);

// What a listing could not read, and what it passed over as the mirror's
// own temporary files.
struct DettagliElenco {
  struct Illeggibile {
    std::string chiave;  // the folder's key, "" for the listed folder itself
    std::filesystem::path percorso;
    std::string errore;  // "cartella_illeggibile: {}"
  };
  std::vector<Illeggibile> illeggibili;
  // Files named as the temporary files of a copy are, that no live run
  // holds: a stopped or killed run's leftover, or a user's file of that
  // name. They are listed like any other; the caller tells them apart.
  // (One that a live run holds is a copy in progress and not listed.)
  struct Provvisorio {
    std::string chiave;
    std::filesystem::path percorso;
  };
  std::vector<Provvisorio> provvisori;
  // Files whose key another file has too: names that are not valid
  // Unicode read as text (each invalid part replaced), so that two of them,
  // or one and a name spelled with U+FFFD, would be taken for one. None of
  // them is listed; a name of that kind whose key is its own is listed and
  // read and written under its own name.
  struct NonValido {
    std::string chiave;
    std::filesystem::path percorso;
  };
  std::vector<NonValido> non_validi;
};

// Lists every file below `cartella` (folders are walked, never listed; links
// and reparse points are neither listed nor followed; files whose key is
// another's too are left out, and named in `dettagli`; with `salta_cache` the
// build-cache folders below it are left out; the mirror's own temporary
// files are never listed). Never fails: a folder that cannot be listed is
// missing, and named in `dettagli` when given. Tests the stop flag once per
// folder and ends early, silently, when it is set. Sets ctx.file to base +
// files listed so far and sends "analisi" records at most once every 120 ms.
Elenco elenca_file(const std::filesystem::path& cartella, bool salta_cache, ContestoAvanzamento& ctx,
                   std::uint64_t base, DettagliElenco* dettagli = nullptr);

struct AnteprimaSpecchio {
  std::uint64_t nuovi = 0;
  std::uint64_t aggiornati = 0;
  std::uint64_t invariati = 0;
  std::vector<std::string> da_eliminare;
  std::uint64_t bytes_da_scrivere = 0;
  bool fermata = false;
  // Folders of the roots or of their copies that cannot be listed, as the
  // run reports them ("{}: {}"): nothing below them is copied or deleted.
  std::vector<std::string> illeggibili;
  // Files of the roots that the run leaves out for their names (a name this
  // system cannot hold, ".age" included in an encrypted mirror), as the run
  // lists them among its failures ("{}: {}").
  std::vector<std::string> rifiutati;
};
PARVEX_JSON_RECORD(AnteprimaSpecchio, nuovi, aggiornati, invariati, da_eliminare, bytes_da_scrivere, fermata, illeggibili,
                   rifiutati)

struct EsitoSpecchio {
  std::uint64_t copiati = 0;
  std::uint64_t eliminati = 0;
  std::uint64_t bytes_scritti = 0;
  std::vector<std::string> cartelle;
  std::vector<std::string> falliti;
  bool fermato = false;
};
PARVEX_JSON_RECORD(EsitoSpecchio, copiati, eliminati, bytes_scritti, cartelle, falliti, fermato)

// Refuses the roots and destination that would make the mirror write or
// delete outside its own subfolders, or mirror a root as nothing:
// "destinazione_vuota", "radice_senza_nome: {root}" (a last name "." or ".."
// that cannot be resolved; a resolved one names the folder it is),
// "radice_inesistente: {root}" (not there, or not a folder),
// "radice_illeggibile: {root}: {}" (cannot be listed),
// "destinazione_dentro_radice: {root}", "radice_dentro_destinazione: {root}"
// (a root at or below one of the subfolders the mirror writes), and
// "radici_stesso_nome: {name}" (two roots that would share a subfolder).
// esegui_specchio and anteprima_verificata apply it.
Esito controlla_radici_e_destinazione(const std::vector<std::filesystem::path>& radici,
                                      const std::string& destinazione);

// What a run with the same arguments would do, from the run's own plan:
// the same refusals as esegui_specchio ("nessuna_radice", those of
// controlla_radici_e_destinazione, "destinazione_non_scrivibile: {}" when
// the destination lies below a file), else the counts and the deletions
// the run would make. Writes nothing.
Risultato<AnteprimaSpecchio> anteprima_verificata(const std::vector<std::filesystem::path>& radici,
                                                  const std::string& destinazione, bool con_cache, bool cifra,
                                                  ContestoAvanzamento& ctx);

// The same for callers that show no error: a run that would be refused
// would do nothing, and its preview is empty.
AnteprimaSpecchio anteprima_specchio(const std::vector<std::filesystem::path>& radici,
                                     const std::string& destinazione, bool con_cache, bool cifra,
                                     ContestoAvanzamento& ctx);

// A mirror run: plain when `password` is empty, else every written file is
// encrypted on its own. Errors before anything is written: "nessuna_radice",
// the refusals of controlla_radici_e_destinazione,
// "destinazione_non_scrivibile: {}". Per-file failures go to `falliti`.
Risultato<EsitoSpecchio> esegui_specchio(const std::vector<std::filesystem::path>& radici,
                                         const std::string& destinazione, bool con_cache, bool elimina,
                                         const std::string& password, ContestoAvanzamento& ctx);

// Decrypts every file below `origine` into `destinazione` at the same
// relative path, a final ".age" dropped. Errors: "origine_non_trovata",
// "destinazione_vuota", "destinazione_dentro_origine: {origin}" (the
// destination is the origin or lies below it), "destinazione_non_scrivibile: {}".
Risultato<EsitoSpecchio> decifra_specchio(const std::string& origine, const std::string& destinazione,
                                          const std::string& password, ContestoAvanzamento& ctx);

Json json_anteprima_specchio(const AnteprimaSpecchio& a);
Json json_esito_specchio(const EsitoSpecchio& e);

}  // namespace parvex::specchio
