#pragma once
// The platform layer: everything that differs between Windows and POSIX.
// One interface, two implementations (posix/ and windows/); the rest of the
// program includes no system header and never asks which system it runs on.
//
// Texts are UTF-8 everywhere. Paths are std::filesystem::path; turning them
// into text goes through testo_percorso, which replaces every invalid part
// with U+FFFD. Nothing here throws: failures come back as error texts.
//
// Threads. Every free function here may be called from any thread at any
// time, several at once, and holds no state between calls, except:
//   - inizializza_processo: once, at program start, before any other thread;
//   - imposta_variabile (for tests): while no other thread reads the
//     environment (variabile, the folders and names taken from variables,
//     trova_in_path, esegui_processo), as POSIX's setenv allows nothing else;
//   - imposta_guasti_per_prova: the hook is process-wide state, set and
//     removed from any thread under a lock, and then asked from whichever
//     thread does a file operation, so it must take being called from
//     several at once.
// A File may be used on another thread than the one that opened it, by one
// thread at a time. No handle this layer opens is inherited by a child
// process, but on Windows a child that esegui_processo starts while another
// thread starts one may inherit that other child's output pipes as well:
// the other run's output then ends only when both children have.
// BloccoCartella stays on the thread that took it (see below). The other
// headers of this folder state their own rules.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comune/risultato.h"

namespace parvex::piattaforma {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- process

// One-time set-up at program start: SIGPIPE ignored on POSIX (a closed pipe
// must not kill a command-line run), binary standard handles on Windows.
void inizializza_processo();

// The process arguments as UTF-8 texts, program path first (wide on Windows).
std::vector<std::string> argomenti_processo(int argc, char** argv);

// Writes bytes to standard output / standard error; failures are ignored
// (no console, closed pipe).
void scrivi_stdout(std::string_view testo);
void scrivi_stderr(std::string_view testo);

// Whether this is the Windows build: for tests, which keep some cases to one
// system. The program asks instead for the decision it needs, below.
bool sistema_windows();

// The file system compares names without letter case: "A.txt" and "a.txt"
// name one file.
bool nomi_senza_maiuscole();
// Names obey the Windows rules: none is a device (CON, NUL, COM1, ... with
// any extension), holds a control character or one of <>:"/\|?*, or ends
// in a dot or a blank.
bool nomi_ristretti();
// A path may have a network share as its root ("\\server\share").
bool radici_di_condivisione();
// A path may begin with a drive letter ("C:"), whose letter case does not
// count.
bool lettere_di_unita();
// The visible console runs a PowerShell script (else a POSIX shell's).
bool console_powershell();

// ------------------------------------------------------------------- text

// A native path as UTF-8 text; invalid parts become U+FFFD.
std::string testo_percorso(const fs::path& p);
// UTF-8 text as a native path (UTF-16 on Windows, the bytes on POSIX).
fs::path percorso_da_testo(std::string_view testo);
// One path per text, in the same order, each holding its text unchanged.
std::vector<fs::path> percorsi_da_testi(const std::vector<std::string>& testi);

// ------------------------------------------------------------ environment

// An environment variable as UTF-8; nullopt when unset or not valid text.
std::optional<std::string> variabile(std::string_view nome);
// Sets or (with nullopt) removes a variable of this process; for tests.
void imposta_variabile(std::string_view nome, const std::optional<std::string>& valore);

// The folders and names the program uses. Each honours the Windows variable
// when it is set (LOCALAPPDATA, APPDATA, USERPROFILE, USERNAME) and otherwise
// falls back to the system's natural equivalent; nullopt when there is none.
std::optional<fs::path> cartella_dati_locali();   // LOCALAPPDATA | $XDG_DATA_HOME | ~/.local/share
std::optional<fs::path> cartella_dati_roaming();  // APPDATA | $XDG_CONFIG_HOME | ~/.config
std::optional<fs::path> profilo_utente();         // USERPROFILE | $HOME
std::optional<std::string> nome_utente();         // USERNAME | $USER
// The system's temporary folder.
fs::path cartella_temporanea();
// A folder under the temporary folder that only the current user can use:
// created when missing, refused when it is a link or belongs to someone else.
Risultato<fs::path> cartella_temporanea_utente();

// Cryptographic random bytes from the system; fails only when the system
// source fails.
Esito byte_casuali(std::span<std::uint8_t> destinazione);

// ----------------------------------------------------------- local time

struct DataOra {
  int anno, mese, giorno, ora, minuto, secondo, millisecondo;
};
DataOra ora_locale();

// ---------------------------------------------------------------- threads

// Runs `corpo` on a new thread with a stack of `byte_pila` bytes and waits
// for it. Fails only when the thread cannot be created.
Esito esegui_con_pila(std::size_t byte_pila, const std::function<void()>& corpo);

// Gives the calling thread a table of open handles of its own, a copy of
// the process's, where the system keeps one per process behind one lock
// that every open and close of every thread takes (Linux); elsewhere it
// does nothing. From then on a handle this thread opens exists for it
// alone and one another thread opens does not exist for it: only for a
// thread started for the purpose, never the one that started it, that
// opens, uses and closes every handle it touches itself and ends before
// what it read is used. Its copies of the handles open before keep their
// files open until it ends. False when it keeps the shared table (the
// call failed, or the system has no other).
bool tabella_maniglie_propria();

// ------------------------------------------------------------- processes

struct OpzioniProcesso {
  std::optional<fs::path> cartella;  // working folder of the child
  // Variables added to (or, with nullopt, removed from) the child's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> ambiente;
  // The longest the child may run (nullopt: as long as it takes). Past it
  // the child is ended, with every process it started, and the run fails
  // with "processo_scaduto".
  std::optional<std::chrono::milliseconds> limite{};
  // Asked every few tens of milliseconds while the child runs (empty: never):
  // true ends the child and what it started at once, and the run fails with
  // "processo_interrotto".
  std::function<bool()> interrompi{};
};

struct EsitoProcesso {
  int codice = -1;      // exit code; -1 when killed by a signal
  std::string uscita;   // standard output, UTF-8 with invalid parts replaced
  std::string errori;   // standard error, likewise
};

// Starts `programma` with the arguments passed one by one (never through a
// shell line), null standard input, both outputs captured concurrently, no
// console window; waits for it. Fails when the program cannot be started.
Risultato<EsitoProcesso> esegui_processo(const fs::path& programma,
                                         const std::vector<std::string>& argomenti,
                                         const OpzioniProcesso& opzioni = {});

// Finds a program on PATH (with PATHEXT on Windows); never in the current
// folder or the program's own folder unless PATH names them.
std::optional<fs::path> trova_in_path(std::string_view nome);

// A system tool (reg, cmd, powershell, tasklist, where): by its absolute path
// in the system folder on Windows, on PATH elsewhere.
std::optional<fs::path> strumento_di_sistema(std::string_view nome);

// ------------------------------------------------------------ file system

// What a listing tells of one entry, read without following links.
struct VoceCartella {
  fs::path nome;              // the entry's own name
  bool cartella = false;      // a folder (for a link: the link itself is not)
  bool collegamento = false;  // a link or reparse point (attribute 0x400)
  std::uint32_t tag_reparse = 0;  // Windows reparse tag; on POSIX a symlink
                                  // counts as a name surrogate (see below)
  bool regolare = false;      // a plain file (not a FIFO, socket or device)
  std::uint64_t dimensione = 0;
  std::uint64_t modificato = 0;  // last write, whole seconds since 1970; 0 before
  // False for a regular file whose size and time were not read (both 0):
  // only from Cartella::elenca_tipi.
  bool guardata = true;
};

// Reparse tags the program tells apart.
inline constexpr std::uint32_t TAG_MOUNT_POINT = 0xA0000003u;  // junction
inline constexpr std::uint32_t TAG_SYMLINK = 0xA000000Cu;
inline constexpr std::uint32_t BIT_NAME_SURROGATE = 0x20000000u;

// The entries of a folder in listing order ("." and ".." left out). Fails
// with "cartella_illeggibile: {}" when the folder cannot be opened or read
// to its end: a partial listing never passes for a whole one.
Risultato<std::vector<VoceCartella>> elenca_cartella(const fs::path& cartella);

// The attributes of one path, without following a link at it.
Risultato<VoceCartella> attributi(const fs::path& percorso);

// The folder a walk of a tree starts from, in the form the walk lists it.
// Every walk (analysis, export, external folders, dependency steps) seeds its
// stack with this: a folder given through a link or junction is walked where
// the link leads, while every folder below it comes from a listing entry that
// is not a link and is listed without following one. The path's text stays
// the one given (a trailing separator on POSIX), so that paths built below
// it read as the user wrote them.
fs::path partenza_cammino(const fs::path& cartella);

// Whether `percorso` is `cartella` or lies below it, both made absolute with
// the links in their existing part resolved, compared name by name as the
// file system compares names (without letter case where it ignores it).
bool dentro_cartella(const fs::path& percorso, const fs::path& cartella);

// The target of a link (junction or symlink) as the system stores it.
Risultato<fs::path> leggi_collegamento(const fs::path& collegamento);

// Creates a folder link at `collegamento` pointing to `destinazione`: an NTFS
// junction on Windows, a symbolic link on POSIX.
Esito crea_collegamento_cartella(const fs::path& collegamento, const fs::path& destinazione);

// Whether the links made by crea_collegamento_cartella may hold a target
// relative to their own folder (symbolic links do; junctions need an
// absolute one).
bool collegamenti_relativi();

// Removes a link itself, never what it points to.
Esito rimuovi_collegamento(const fs::path& collegamento);

// Sets a file's last-write time (seconds since 1970).
Esito imposta_modificato(const fs::path& percorso, std::uint64_t secondi);

// Renames, replacing an existing target file.
Esito rinomina(const fs::path& da, const fs::path& a);
// The system's rename, without the test hook.
Esito rinomina_sistema(const fs::path& da, const fs::path& a);

// The file system's whole-file copy of `da` into `a`, a new file (it never
// writes over anything, a link included), with `da`'s permission bits.
// Answers the bytes copied; on failure nothing this call made is left at
// `a`, and the error's detail is the system's description.
Risultato<std::uint64_t> copia_file(const fs::path& da, const fs::path& a);

// An open file. Move-only; closes itself.
class File {
 public:
  enum class Modo {
    lettura,           // existing file, read only
    crea_esclusivo,    // new file; fails when anything exists at the path
    crea_o_tronca,     // new or emptied file
    aggiunta,          // append, created when missing
  };
  struct Opzioni {
    bool senza_seguire_collegamenti = false;  // refuse a link at the path itself
    bool solo_proprietario = false;           // created readable by the owner only (POSIX)
    // An exclusive lock held for as long as the file is open (flock on
    // POSIX, LockFileEx on Windows): a partial file being written is told
    // from one that a killed run left behind. Fails with "file_bloccato"
    // when another holder has it, or when the file was removed as a
    // leftover between its opening and the lock.
    bool bloccato = false;
    // Cartella::apri_file in reading: the caller's listing of that folder
    // has just shown a regular file under this name (a walk's own listing).
    // The look at the name before the open, which keeps a FIFO or a device
    // from being opened at all, is then that listing's (POSIX; Windows has
    // no look before its open); the look at the open file after it still
    // refuses anything but a regular file.
    bool regolare_elencato = false;
    // Cartella::apri_file in reading: where given, the open file's own size
    // and last write are put here (as a listing gives them), from the look
    // at the open file that the open takes on POSIX anyway.
    struct Aspetto {
      std::uint64_t dimensione = 0;
      std::uint64_t modificato = 0;
    };
    Aspetto* aspetto = nullptr;
  };

  File() = default;
  File(File&& altro) noexcept;
  File& operator=(File&& altro) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static Risultato<File> apri(const fs::path& percorso, Modo modo, Opzioni opzioni);
  static Risultato<File> apri(const fs::path& percorso, Modo modo) {
    return apri(percorso, modo, Opzioni{});
  }

  bool aperto() const;
  // Reads up to n bytes; 0 at the end of the file.
  Risultato<std::size_t> leggi(void* dati, std::size_t n);
  // Writes all n bytes or fails.
  Esito scrivi(const void* dati, std::size_t n);
  // Writes all n bytes at `posizione` from the start, over what is there;
  // the next scrivi goes where it would have gone. Not reached by the test
  // hook (it rewrites bytes written before, which takes no new space).
  Esito scrivi_in(std::uint64_t posizione, const void* dati, std::size_t n);
  // Flushes the file's data to the disk.
  Esito sincronizza();
  // Sets the last-write and the last-access time (whole seconds since 1970)
  // through the open file; imposta_modificato sets the first through a path.
  // Writes after it would change them again.
  Esito imposta_modificato(std::uint64_t secondi);
  // Sets the permission bits through the open file (POSIX); on Windows the
  // read-only attribute when no write bit is left.
  Esito imposta_permessi(fs::perms permessi);
  // The attributes beside the permission bits that a copy of the file
  // keeps, read through the open file: on Windows hidden, system and not
  // content-indexed; none elsewhere (0, as when they cannot be read).
  std::uint32_t attributi_da_copiare();
  // Adds those attributes, as attributi_da_copiare gave them, to the open file.
  Esito aggiungi_attributi(std::uint32_t attributi);
  Esito chiudi();

 private:
  friend class Cartella;
  friend Risultato<std::uint64_t> copia_contenuto(File& sorgente, File& destinazione);
  // The system's part; the public ones put the test hook in front.
  static Risultato<File> apri_sistema(const fs::path& percorso, Modo modo, Opzioni opzioni);
  Risultato<std::size_t> leggi_sistema(void* dati, std::size_t n);
  Esito scrivi_sistema(const void* dati, std::size_t n);
  static Risultato<std::uint64_t> copia_sistema(File& da, File& a);
  // The copy by reads and writes, from where both files stand: the bytes it
  // copied. The system's own reads and writes, in blocks of 1 MiB; with
  // `con_gancio` the public ones, which the test hook reaches, in blocks of
  // 64 KiB.
  static Risultato<std::uint64_t> copia_per_letture(File& da, File& a, bool con_gancio = false);

  std::intptr_t maniglia_ = -1;
  fs::path percorso_;  // for the test hook only
};

// Removes a partial file left by a run that ended without removing it:
// only a regular file (a link at the path is never followed) whose lock
// (File::Opzioni::bloccato) no one holds. Answers whether it was removed.
bool rimuovi_se_abbandonato(const fs::path& percorso);

// The files of `cartella` whose names `nome_proprio` takes for ones this
// program makes (their exact form, never a mere resemblance) that
// rimuovi_se_abbandonato removed; the listing's order.
std::vector<fs::path> rimuovi_abbandonati(const fs::path& cartella,
                                          const std::function<bool(std::string_view nome)>& nome_proprio);

// Whether a live holder has the lock of File::Opzioni::bloccato on the
// regular file at `percorso` (a link at the path is never followed); false
// when it cannot be opened.
bool bloccato_da_altri(const fs::path& percorso);

// An exclusive lock on a folder, held for as long as the object lives: two
// runs that must not overlap in one folder, in one process or in two, take
// it in turn. `prendi` waits while another holder has it; a holder that
// dies lets it go. The folder must exist; the same folder reached through
// another spelling or a link is the same lock. (flock on the folder on
// POSIX; on Windows a named mutex of the folder's volume and file number,
// released by the thread that took it, so the object stays on that thread.)
// Fails with "cartella_non_bloccabile: {}".
class BloccoCartella {
 public:
  BloccoCartella() = default;
  BloccoCartella(BloccoCartella&& altro) noexcept;
  BloccoCartella& operator=(BloccoCartella&& altro) noexcept;
  BloccoCartella(const BloccoCartella&) = delete;
  BloccoCartella& operator=(const BloccoCartella&) = delete;
  ~BloccoCartella();

  static Risultato<BloccoCartella> prendi(const fs::path& cartella);
  void lascia();

 private:
  static Risultato<BloccoCartella> prendi_sistema(const fs::path& cartella);
  std::intptr_t maniglia_ = -1;
};
// Free bytes for the current user on the volume that holds `percorso` (or
// its nearest existing parent folder).
Risultato<std::uint64_t> spazio_libero(const fs::path& percorso);

// ------------------------------------------------------- faults (tests only)
//
// Tests have file operations fail the way a full disk, a failing device or a
// file changed under its reader would, here and nowhere else. Nothing in the
// program sets a hook; without one every operation runs as it is.

// `blocca` is asked before BloccoCartella::prendi waits for its folder;
// `cartella` before a folder is opened (or made) below a held one
// (cartella_sicura.h).
enum class OperazioneFile { apri, leggi, scrivi, rinomina, spazio_libero, blocca, cartella };

struct Guasto {
  // The operation fails with this text (after writing `bytes`, for a write);
  // empty: it does not fail.
  std::string errore;
  // A read hands out at most this many bytes (0: the file ends here, as if it
  // had shrunk); a write writes this many before it fails; the free space
  // reported is this.
  std::optional<std::uint64_t> bytes;
};

// Asked before each operation with the path it concerns (the target of a
// rename); nullopt lets the operation run. May be called from several threads.
using IniettoreGuasti = std::function<std::optional<Guasto>(OperazioneFile operazione, const fs::path& percorso)>;
// An empty function removes the hook.
void imposta_guasti_per_prova(IniettoreGuasti iniettore);

// Reads a whole (small) file; writes a whole file through a temporary name.
Risultato<std::string> leggi_file(const fs::path& percorso);
// The same for a file that may be of any size: never more than `massimo`
// bytes are read, and a file that holds more is "file_troppo_grande".
Risultato<std::string> leggi_file_fino_a(const fs::path& percorso, std::uint64_t massimo);
Esito scrivi_file_atomico(const fs::path& percorso, std::string_view contenuto);

}  // namespace parvex::piattaforma
