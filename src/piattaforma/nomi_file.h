#pragma once
// The names a file system can hold. The rules are pure code over the
// decisions that differ by system (nomi_senza_maiuscole, nomi_ristretti), so
// that they are tested on every system with a table of names; regole_nomi()
// gives this system's. The import, the mirror and the decryption write a
// name only when it can be held as it stands: one that cannot is refused
// with its reason, never written under another name or over another file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comune/risultato.h"

namespace parvex::piattaforma {

struct RegoleNomi {
  // Names that differ in letter case alone name one file.
  bool senza_maiuscole = false;
  // The Windows rules: no device name (CON, NUL, COM1, ... with any
  // extension), no control character nor any of <>:"/\|?*, no dot or blank
  // at the end; at most 255 UTF-16 units (else 255 bytes of UTF-8).
  bool ristretti = false;
};

// This system's rules.
RegoleNomi regole_nomi();

// The longest name a folder entry may have: in UTF-16 units under the
// Windows rules, in bytes of UTF-8 otherwise.
inline constexpr std::size_t NOME_MASSIMO = 255;

// Why one name (a single component, UTF-8) cannot be held under `regole`,
// or nothing when it can: "nome_riservato" (a device name),
// "carattere_non_ammesso" (a character the rules refuse in names),
// "fine_non_ammessa" (a dot or blank at its end, which Windows drops),
// "nome_troppo_lungo". An empty name, "." and ".." are the callers' to refuse.
std::optional<Errore> nome_non_tenibile(std::string_view nome, const RegoleNomi& regole);

// The same for every "/"-separated component of a relative path.
std::optional<Errore> percorso_non_tenibile(std::string_view relativo, const RegoleNomi& regole);

// Why a path given to the program (a root, a destination, an archive, a
// mirror folder) cannot be taken as it is written, or nothing: under the
// Windows rules, "percorso_fine_non_ammessa: {path}" when one of its names
// ends in a dot or a blank. The system's own path calls drop those ("C:\p\a."
// is "C:\p\a" to them) while the program's walks and writers take every name
// exactly as written (forma_estesa_windows), so such a path would be two
// folders at once: it is refused before anything is made. "." and ".." are
// not names; both separators are taken.
std::optional<Errore> percorso_dato_non_tenibile(std::string_view percorso, const RegoleNomi& regole);
// The same under this system's rules.
std::optional<Errore> percorso_dato_non_tenibile(const std::filesystem::path& percorso);

// Why a name found on this system cannot travel in an archive under its
// own name, or nothing: "nome_non_valido" (not valid Unicode: written with
// U+FFFD it would come back under another name, and two such names as one),
// "barra_rovesciata_nel_nome" (a backslash, which an archive's entry names
// and Windows read as a separator).
std::optional<Errore> nome_non_trasportabile(const std::filesystem::path& nome);
// The same for `nome` whose text `testo` (testo_percorso(nome)) the caller
// has made already.
std::optional<Errore> nome_non_trasportabile(const std::filesystem::path& nome, const std::string& testo);

// A name folded as a file system that ignores letter case compares it:
// through UTF-16, each letter of the Latin, Greek, Cyrillic and Armenian
// alphabets (and the fullwidth Latin ones, Roman numerals and circled
// letters) to its small form, one unit for one as the system's table maps
// them.
std::string piega_maiuscole(std::string_view testo);

// Where names that differ in letter case alone name one file: of the
// relative paths ("/"-separated) that are to be written below one folder,
// those whose folder or own name is another spelling of one that is kept.
// Of the spellings of one folder or file, the one kept is the first in byte
// order among the paths offered, so that what is kept does not depend on
// the order they come in (nor, along a chain of archives, on the link).
// Spellings that are equal are one name, never a clash.
class NomiSenzaMaiuscole {
 public:
  // Every path to be written, before any is asked for.
  void offri(std::string_view relativo);
  // The kept spelling that `relativo` clashes with (the path of the first of
  // its folders, or of its own name, that is spelled otherwise), or nothing
  // when it is kept. A path never offered is offered now.
  std::optional<std::string> altra_grafia(std::string_view relativo);
  bool vuoto() const { return nodi_.empty(); }

 private:
  struct Nodo {
    std::uint32_t sopra;     // the folder's node, NESSUNO for the top
    std::string nome;        // the spelling kept
  };
  static constexpr std::uint32_t NESSUNO = 0xFFFFFFFFu;
  struct Chiave {
    std::uint32_t sopra;
    std::string piegato;
    bool operator==(const Chiave&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Chiave& c) const;
  };
  // The nodes of every component, made where missing; with
  // `prima_in_ordine` a spelling earlier in byte order takes a node's place.
  std::uint32_t aggiungi(std::string_view relativo, bool prima_in_ordine);
  std::string percorso_di(std::uint32_t nodo) const;
  std::vector<Nodo> nodi_;
  std::unordered_map<Chiave, std::uint32_t, Hash> indice_;
};

// A Windows path in the form that the system's calls take at any length
// and exactly as written, with no name changed: "\\?\C:\a\b" for a path
// from a drive, "\\?\UNC\server\share\a" for one on a share. Both
// separators are taken, empty and "." parts dropped and ".." parts taken
// back (never above the drive or the share), as the system itself reads a
// path before it drops a dot or a blank at the end of a name. A path that is
// not absolute, or that is in a device or extended form already ("\\?\",
// "\\.\", "\??\"), comes back as it is. Pure code, on every system.
std::u16string forma_estesa_windows(std::u16string_view percorso);

// The path as this system's calls take it at any length: on Windows
// forma_estesa_windows, elsewhere the path as it is. The platform's own
// calls use it; code that hands a path of the walks or the writers to the
// standard library does too.
std::filesystem::path percorso_esteso(const std::filesystem::path& p);

// The failure of a call of cartella_sicura.h that made or renamed an entry
// and that the file system refused for the name itself (too long, or a
// character it does not take): "nome_non_ammesso: {}". The other failures
// keep their codes.
bool nome_non_ammesso(const Errore& e);

}  // namespace parvex::piattaforma
