#pragma once
// What the preview, the run and the decryption share: the comparison rules,
// the safe writing of files into the destination and the worker pool.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"
#include "specchio/specchio.h"

namespace parvex::specchio::interno {

namespace fs = std::filesystem;

inline constexpr std::string_view SUFFISSO_AGE = ".age";
inline constexpr std::size_t BLOCCO = 1048576;  // chunk of a chunked copy

bool finisce_con_age(std::string_view testo);

// The source key that a destination key stands for.
std::string_view chiave_sorgente(std::string_view chiave_destinazione, bool cifra);
// The counterpart of a source file: the same key, ".age" appended when encrypted.
const VoceSpecchio* controparte(const Elenco& destinazione, const std::string& chiave, bool cifra);
// Encrypted copies are compared by time alone (an age file is larger than
// its content), plain ones by time and size.
bool corrisponde(const VoceSpecchio& sorgente, const VoceSpecchio& copia, bool cifra);
// The folder exists (links followed).
bool e_cartella(const fs::path& p);

// A name as this system's file system compares it: folded where it ignores
// letter case (keys that differ in case alone name one file there).
std::string confrontabile(const std::string& testo);

// A path below `base` from a relative path in the system's own form, joined
// as text: a part that the system would read as a drive or a root (a name
// holding ":" met on a Linux share) never takes the place of `base`.
fs::path sotto_a(const fs::path& base, const fs::path::string_type& relativo);

// The text of the file at `chiave` below `base`, as failures name it: the
// folder's path, a separator, the key as it is.
std::string testo_sotto(const fs::path& base, std::string_view chiave);

// Why `chiave` ("/"-separated, a copy's name below its folder) cannot be
// written on this system as it stands, or nothing: the codes of
// nomi_file.h's rules.
std::optional<Errore> nome_non_scrivibile(std::string_view chiave);

// The plain names that a file system where names differ in case alone
// (nomi_senza_maiuscole) cannot hold side by side: of the keys offered,
// why each is left out ("maiuscole_in_conflitto: {the kept one below
// `base`, as testo_sotto}"), or nothing. Where case counts nothing clashes.
class GrafieDelSistema {
 public:
  explicit GrafieDelSistema(fs::path base);
  void offri(std::string_view chiave);
  std::optional<Errore> conflitto(std::string_view chiave);

 private:
  fs::path base_;
  bool attive_;
  parvex::piattaforma::NomiSenzaMaiuscole nomi_;
};

// A relative path made of plain names only: no empty, "." or ".." part, and
// on Windows nothing the system would read as a device, a stream or another
// name. Names read from outside input pass this before they are written.
bool nome_sicuro(const fs::path& relativo);

// A file's place in the destination: its folder, held open, and its name
// in it (cartella_sicura.h). What is written there goes through the handle.
struct Posto {
  std::shared_ptr<const parvex::piattaforma::Cartella> cartella;
  fs::path nome;
  fs::path percorso() const { return cartella->percorso() / nome; }
};

// Writes files below one folder of the destination without ever going
// through a link: every folder between `base` and a file is opened relative
// to the one above it, without following a link (and made when missing),
// and the files are made through the handle of their folder, so that a
// folder swapped for a link afterwards redirects nothing. The handles of the
// folders met lately are kept for the next files. `base` itself is the
// user's choice and is taken as it is.
class CartelleSicure {
 public:
  explicit CartelleSicure(fs::path base);
  // The place of `relativo`, its folders made where missing. Fails with
  // "collegamento_nel_percorso: {}" when one is a link, with
  // "cartella_non_creabile: {folder}: {reason}" the first time a folder
  // cannot be created, and with "cartella_non_creata: {folder}" for every
  // later file below that folder (it is not tried again); a file where a
  // folder must be counts as a folder that cannot be created.
  Risultato<Posto> prepara_genitori(const fs::path& relativo);
  // The same without making anything (for deletions): a folder missing on
  // the way, or a file in its place, gives a place without a folder. A
  // folder on the way on which another file system is mounted fails with
  // "altro_file_system: {folder}": nothing is removed there.
  Risultato<Posto> verifica_genitori(const fs::path& relativo);
  const fs::path& base() const { return base_; }

 private:
  Risultato<Posto> percorri(const fs::path& relativo, bool crea);
  fs::path base_;
  std::shared_ptr<const parvex::piattaforma::Cartella> radice_;
  // Folders below base_ by their relative path, held open; emptied when it
  // grows beyond a bound, so that a run holds few descriptors.
  std::unordered_map<fs::path::string_type, std::shared_ptr<const parvex::piattaforma::Cartella>> aperte_;
  std::unordered_set<fs::path::string_type> non_creabili_;
  std::unordered_set<fs::path::string_type> altri_montaggi_;  // folders of another file system
};

// A file being written under a temporary name beside its target, moved into
// place only once complete, so a failure or a stop never leaves a partial
// file under the target's name. Dropped without `conferma`, it removes the
// temporary file. Everything goes through the handle of the target's folder.
class FileProvvisorio {
 public:
  FileProvvisorio() = default;
  FileProvvisorio(FileProvvisorio&&) = delete;
  ~FileProvvisorio();
  // Picks a free temporary name beside `finale` and creates it exclusively.
  Esito crea(const Posto& finale, bool solo_proprietario);
  // A temporary name, as crea picks them.
  static fs::path nome_provvisorio();
  parvex::piattaforma::File& file() { return file_; }
  // The copy takes the source's permission bits when it is confirmed, as
  // the file system's whole-file copy gives them.
  void permessi_da(const fs::path& sorgente);
  // And the attributes a copy keeps (File::attributi_da_copiare), from the
  // source's open file.
  void attributi_da(parvex::piattaforma::File& sorgente);
  // Sets the permissions and the time (when given) through the file,
  // closes it and renames it into place.
  Esito conferma(std::optional<std::uint64_t> modificato);
  void abbandona();

 private:
  parvex::piattaforma::File file_;
  Posto posto_;
  fs::path provvisorio_;
  std::optional<fs::perms> permessi_;
  std::uint32_t attributi_ = 0;
  bool attivo_ = false;
};

// The plan of a run, which the preview reports and the run carries out, so
// the two never disagree. Per root: both listings, the source keys to copy
// and the destination keys to delete, in key order.
struct PianoRadice {
  std::size_t radice = 0;  // index in the roots
  fs::path sotto;          // the root's subfolder
  Elenco sorgente;
  Elenco copia;
  std::vector<const Elenco::value_type*> da_copiare;    // entries of `sorgente`
  std::vector<const Elenco::value_type*> da_eliminare;  // entries of `copia`
  std::vector<std::string> illeggibili;          // "{path}: {error}" of both sides
  // Files of the root left out for their names, "{path}: {reason}": a name
  // that is not valid Unicode, or one this system cannot hold as it stands
  // (nome_non_scrivibile, GrafieDelSistema). Nothing is copied for them, and
  // their copies are not taken for gone.
  std::vector<std::string> rifiutati;
  std::vector<fs::path> provvisori;              // leftovers found in the copy
};
struct Piano {
  AnteprimaSpecchio anteprima;
  std::vector<PianoRadice> radici;  // kept only with `conserva`
};
Piano pianifica(const std::vector<fs::path>& radici, const std::string& destinazione, bool con_cache, bool cifra,
                ContestoAvanzamento& ctx, bool conserva);

// The refusals that a run and its preview share, before anything is written.
Esito verifica_corsa(const std::vector<fs::path>& radici, const std::string& destinazione);

// The name of a temporary file of FileProvvisorio, whatever process made it,
// and of one that this process made.
bool e_nome_provvisorio(std::string_view nome);
bool provvisorio_di_questo_processo(std::string_view nome);
// Removes from one folder the temporary files that other runs, stopped or
// killed mid-write, left there (regular files only, links never followed,
// none that a live run holds locked); those of this process are copies in
// progress and stay, and so do the names `tieni` keeps (files of that name
// that the caller is about to write, by their full path).
void togli_provvisori_altrui(const parvex::piattaforma::Cartella& cartella,
                             const std::function<bool(const fs::path&)>& tieni);

// The most memory the scrypt derivations in flight take together, however
// much the system has: a folder whose files each ask for the largest work
// factor then costs time, not the machine's memory. A full pool of
// derivations at the writers' factor fits, so ordinary runs lose no worker.
inline constexpr std::uint64_t BILANCIO_DERIVAZIONI = std::uint64_t{2} << 30;

// Tests only, from code: another bound in place of BILANCIO_DERIVAZIONI for
// the MemoriaDerivazioni made from then on; nullopt gives it back.
void imposta_bilancio_derivazioni_per_test(std::optional<std::uint64_t> bilancio);

// Keeps the scrypt derivations in flight within memory. Each takes
// memoria_scrypt(factor) bytes; together they stay within
// BILANCIO_DERIVAZIONI and within half of the memory the system had when
// the job began (the other half is left to the rest of the process and the
// system), and a derivation alone always goes. Without a figure from the
// system, the fixed bound alone holds them.
class MemoriaDerivazioni {
 public:
  explicit MemoriaDerivazioni(std::optional<std::uint64_t> disponibile);
  std::optional<std::uint64_t> bilancio() const { return bilancio_; }

  // Held while one derivation runs. `da_sola` waits until no other is in
  // flight: the retry of one that ran out of memory in company.
  class Permesso {
   public:
    Permesso(MemoriaDerivazioni& m, std::uint64_t bytes, bool da_sola);
    Permesso(const Permesso&) = delete;
    Permesso& operator=(const Permesso&) = delete;
    ~Permesso() { rendi(); }
    void rendi();
    // Another derivation was in flight at some time while this one was:
    // a memory failure may then be theirs as much as its own.
    bool in_compagnia();

   private:
    MemoriaDerivazioni& m_;
    std::uint64_t bytes_;
    std::uint64_t ingresso_ = 0;
    bool in_compagnia_ = false, tenuto_ = true;
  };

 private:
  std::optional<std::uint64_t> bilancio_;
  std::mutex mx_;
  std::condition_variable cv_;
  std::uint64_t in_volo_ = 0;   // bytes of the derivations in flight
  unsigned quante_ = 0;         // derivations in flight
  unsigned attese_sole_ = 0;    // retries waiting to run alone
  std::uint64_t ingressi_ = 0;  // derivations let through so far
};

// The failure of a derivation that could not get its memory.
bool memoria_esaurita(const std::string& errore_age);

// How many files are written at once: the cores, at most 8. Encryption and
// decryption each cost one scrypt derivation, which MemoriaDerivazioni
// bounds further by memory.
unsigned lavoratori_massimi();

inline constexpr std::size_t NESSUN_LAVORO = static_cast<std::size_t>(-1);

// What one worker is doing, as the pool's owner sees it.
struct Sorveglianza {
  std::atomic<std::size_t> indice{NESSUN_LAVORO};  // the job in progress
  std::atomic<std::uint64_t> bytes_file{0};        // its bytes done (chunked copies)
};

enum class Stato { fatto, fallito, fermato };
struct EsitoLavoro {
  Stato stato = Stato::fatto;
  std::uint64_t bytes = 0;
  std::string errore;
};

// Runs `esegui(i, sorveglianza)` for every index of `gruppi` on a pool of
// workers; the indices of one group run in order on one worker (files that
// end under one name). With `rispetta_stop`, a worker that finds the stop
// flag set marks its jobs `fermato` without starting them. `raccogli(i, esito)` and `attesa(...)` run
// on the calling thread only: the first once per job as it ends, the second
// at least every 120 ms while jobs run, so the caller can report progress.
// Returns when every job has ended.
void esegui_in_parallelo(const std::vector<std::vector<std::size_t>>& gruppi, bool rispetta_stop,
                         const std::function<EsitoLavoro(std::size_t, Sorveglianza&)>& esegui,
                         const std::function<void(std::size_t, const EsitoLavoro&)>& raccogli,
                         const std::function<void(const std::vector<Sorveglianza>&)>& attesa);

// The ways of writing one file into the destination, each through a
// FileProvvisorio. `modificato` is the source's time from its listing: a
// source that changes while it is copied then leaves a copy that the next
// run finds changed, never one that passes for current.
EsitoLavoro copia_intera(const fs::path& sorgente, const Posto& finale, std::uint64_t modificato);
EsitoLavoro copia_a_blocchi(const fs::path& sorgente, const Posto& finale, std::uint64_t modificato,
                            Sorveglianza& sorveglianza);
EsitoLavoro copia_cifrata(const fs::path& sorgente, const Posto& finale, std::uint64_t modificato,
                          const std::string& password, MemoriaDerivazioni& memoria);
// Decrypts one age file; the output is readable by its owner only.
EsitoLavoro decifra_file(const fs::path& sorgente, const Posto& finale, const std::string& password,
                         MemoriaDerivazioni& memoria);

}  // namespace parvex::specchio::interno
