#pragma once
// The archive writer: analysed roots, external folders and options in, one
// archive file and its restore guide out.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "analisi/analisi.h"
#include "comune/json.h"
#include "comune/risultato.h"
#include "esporta/cammino.h"
#include "esporta/guida.h"
#include "registro/avanzamento.h"
#include "strati/age.h"

namespace parvex {

enum class ModoEsporta : int { intelligente = 0, completo = 1, differenziale = 2, incrementale = 3 };

const char* parola_modo(ModoEsporta m);

struct BaseCatena {
  std::string base_file;
  std::string base_creato;
  IndiceBase indice;
  std::uint32_t progressivo = 0;
  // The chain's archives up to the base, full archive first and the base
  // last (the new archive's Catena::archivi); empty when not known.
  std::vector<std::string> archivi{};
  // The base's folders by their names in the archive: [slug, root as
  // given] of its roots and [safe name, path] of its external folders, so
  // that a folder exported again keeps its name along the chain and a new
  // one never takes another's.
  std::vector<CoppiaTesti> radici{};
  std::vector<CoppiaTesti> esterni{};
  // The base manifest's id, empty when it has none.
  std::string base_id = {};
};

// The password's key derived on a thread of its own from the start of an
// export, while the roots are analysed: the derivation takes about as long
// as the analysis and the walk together, and needs nothing of them.
// crea_archivio takes it when its password is the same one. Releasing it
// waits for the derivation; the password it holds is wiped.
class ChiaveInAnticipo {
 public:
  // Nothing starts for a password that is empty once trimmed (no encryption).
  explicit ChiaveInAnticipo(std::string password);
  ~ChiaveInAnticipo();
  ChiaveInAnticipo(const ChiaveInAnticipo&) = delete;
  ChiaveInAnticipo& operator=(const ChiaveInAnticipo&) = delete;
  // The key for `password`, once; nothing for another password or a second call.
  std::optional<Risultato<strati::ChiavePassphrase>> prendi(std::string_view password);

 private:
  std::string password_;
  std::future<Risultato<strati::ChiavePassphrase>> futuro_;
};

// What the user chose for one export, the same from the command line and
// from the page: the driver's arguments (ArgomentiEsporta) hold it as it
// was given, and hand it as it is to the archive writer's options.
struct ScelteEsporta {
  bool includi_segreti = true;
  bool includi_media = true;
  bool includi_copie_specchio = true;
  bool includi_memoria = true;
  std::string password;
  std::string nome;
  ModoEsporta modo = ModoEsporta::intelligente;
  bool con_cache = false;
  // The restore guide's language code.
  std::string lingua;
};

// What the archive writer is given: the user's choices, and what the
// driver made of the rest.
struct OpzioniEsporta : ScelteEsporta {
  std::filesystem::path destinazione{};
  std::string data_ora{};
  const BaseCatena* base = nullptr;
  ContestoAvanzamento* avanzamento = nullptr;
  ChiaveInAnticipo* chiave_in_anticipo = nullptr;  // may be null
};

struct EsitoEsporta {
  std::string archivio;
  std::string guida;
  std::uint64_t bytes_scritti = 0;
  std::uint64_t file_archiviati = 0;
  std::uint64_t saltati_per_flag = 0;
  std::uint64_t cambiati_durante = 0;
  // The entry names of the files and folders found but not in the archive
  // for being unreadable, gone or cut short while read (counted in
  // cambiati_durante), the first NOMI_NON_ARCHIVIATI_MOSTRATI. The log
  // names every one.
  std::vector<std::string> non_archiviati;
  // The files, folders and links left out for their names, which the
  // archive cannot carry as they are (counted in cambiati_durante too): how
  // many, and the first NOMI_NON_ARCHIVIATI_MOSTRATI as "{entry}: {reason}"
  // (nome_non_valido, barra_rovesciata_nel_nome). No later export carries
  // them either, unlike those above; the log names every one.
  std::uint64_t lasciati_per_nome = 0;
  std::vector<std::string> per_nome;
};
PARVEX_JSON_RECORD(EsitoEsporta, archivio, guida, bytes_scritti, file_archiviati, saltati_per_flag, cambiati_durante,
                   non_archiviati, lasciati_per_nome, per_nome)

inline constexpr std::size_t NOMI_NON_ARCHIVIATI_MOSTRATI = 100;

Json json_esito_esporta(const EsitoEsporta& e);

// The smart mode's exclusions for one root: the git-ignored entries whose
// category is switched off, and build output always.
std::vector<std::string> esclusioni_per_flag(const std::vector<analisi::VoceDaPortare>& da_portare, const OpzioniEsporta& o);

// The refusals of an export before it touches the disk, in this order:
// "base_non_e_un_pieno" (a differential export whose base is not a full
// archive), "riferimento_mancante" (a differential or incremental export
// without a base), "password_obbligatoria" (the smart mode with a password
// that is empty once trimmed).
Esito controlla_esportazione(const OpzioniEsporta& opzioni);

// The refusals of the folders, also before the disk is touched:
// "radice_inesistente: {root}" (a root the analysis found no folder at),
// "radice_illeggibile: {root}: {}" (one that cannot be listed), and
// "destinazione_dentro_radice: {folder}" (the destination is, or lies
// inside, a folder the export reads: a root, and in the smart mode an
// external or memory folder), and in the smart mode with a switch off
// "git_non_interrogabile: {root}" (a root whose analysis warns that git
// refused the repository or that a git query was ended: what git ignores
// there, and so what the switches leave out, is not known).
Esito controlla_cartelle(const std::vector<analisi::RadiceAnalizzata>& radici,
                         const std::vector<std::filesystem::path>& esterni, const OpzioniEsporta& opzioni);

// The refusals of an export before it touches the disk, all in this one
// place: those of controlla_esportazione, then those of controlla_cartelle.
Esito controlla_archivio(const std::vector<analisi::RadiceAnalizzata>& radici,
                         const std::vector<std::filesystem::path>& esterni, const OpzioniEsporta& opzioni);

// What an archive will hold, decided before any of it is written.
struct PianoArchivio {
  // The manifest whole: its roots with their folders' names, the memory and
  // external folders, the index and, against a base, the deletions and the
  // link to it.
  Manifesto manifesto;
  // The files of the data pass, in archive order; those equal to the base's
  // entry are in the index only.
  std::vector<FileCoperto> coperti;
  // The contents of the small files the first pass read, into which their
  // rows in `coperti` point.
  std::shared_ptr<const void> contenuti;
  // The folders that travel as entries of their own, after the files.
  std::vector<CartellaVuota> cartelle_vuote;
  // Files and folders left out for being unreadable or for their names,
  // counted by the data pass among those changed while read; the entry
  // names of the unreadable ones, and of those left out for their names
  // "{entry}: {reason}".
  std::uint64_t lasciati_fuori = 0;
  std::vector<std::string> nomi_lasciati_fuori;
  std::vector<std::string> per_nome;
};

// The archive's identity, as its manifest records it: 32 hex digits of a
// digest of the whole manifest (the same manifest gives the same id, one
// that differs in any field or index row another), or "" when the digest
// cannot be made.
std::string id_archivio(const Manifesto& m);

// The plan of crea_archivio with the same arguments: the refusals of
// controlla_archivio, then pianifica_controllato.
Risultato<PianoArchivio> pianifica_archivio(const std::vector<analisi::RadiceAnalizzata>& radici,
                                            const std::vector<std::filesystem::path>& esterni,
                                            const OpzioniEsporta& opzioni, ContestoAvanzamento& avanzamento,
                                            const std::vector<std::filesystem::path>& propri = {});

// The plan of an export that passed controlla_archivio (crea_archivio's,
// which checks before it touches the disk and plans once the archive's
// name is taken), in its phases: the manifest's head; the names of the
// folders under "dati/", "memoria/" and "esterni/"; the list of the walks;
// one walk of the folders (its progress and exclusions counted in
// `avanzamento`, what it leaves out logged) and the index; against a base,
// the deletions and the link to it. `propri` are the archive's own files,
// never carried when they lie in a walked folder. Errors
// "radice_illeggibile: {root}: {}" (a root that could not be listed when
// walked). Reads the folders, writes nothing.
Risultato<PianoArchivio> pianifica_controllato(const std::vector<analisi::RadiceAnalizzata>& radici,
                                               const std::vector<std::filesystem::path>& esterni,
                                               const OpzioniEsporta& opzioni, ContestoAvanzamento& avanzamento,
                                               const std::vector<std::filesystem::path>& propri);

// The git worktrees of the roots, from the analysis' warnings, for the
// guide: each worktree paired with its repository's root when the archive
// holds both, else named with its repository's path; each repository whose
// linked worktrees are not all in the archive, with their paths.
WorktreeGuida worktree_per_guida(const std::vector<analisi::RadiceAnalizzata>& radici, const Manifesto& m);

// The archive and its guide in `opzioni.destinazione`: the refusals of
// controlla_archivio before the disk is touched, then the destination,
// the archive's name taken, its plan (pianifica_controllato) and its
// writing; the archive takes its name only when whole.
Risultato<EsitoEsporta> crea_archivio(const std::vector<analisi::RadiceAnalizzata>& radici,
                                      const std::vector<std::filesystem::path>& esterni,
                                      const OpzioniEsporta& opzioni);

}  // namespace parvex
