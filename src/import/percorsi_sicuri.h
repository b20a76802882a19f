#pragma once
// Path rules of the import. An archive is outside input: no entry, junction
// record or recorded deletion may reach outside the folder it belongs under.
// Names are checked piece by piece, and every piece that already exists on
// disk is read without following it: a link or junction there (left by an
// earlier import, or by a link of the same chain) is never walked through.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/risultato.h"
#include "piattaforma/cartella_sicura.h"

namespace parvex::import {

namespace fs = std::filesystem;

// A piece of an entry name that may become a folder or file name: not empty,
// not "..", no ":" (drive letters, alternate streams), no separator, no NUL,
// and not made only of dots and blanks (Windows drops trailing dots and
// blanks, so ". ." or "..." would otherwise act as "..").
bool componente_sicuro(std::string_view c);

// A root's slug as a folder directly under the destination: a safe piece
// other than ".".
bool nome_semplice(std::string_view slug);

// The "/"-separated pieces of a relative name, or none when the name is
// empty, begins with "/", or has an unsafe or empty piece.
std::optional<std::vector<std::string>> componenti_sicuri(std::string_view relativo);
// The same into `pezzi` from position `da` on (it ends with the last piece;
// the strings there keep their room): false when the name is refused, and
// then `pezzi` holds no meaning.
bool componenti_sicuri_in(std::string_view relativo, std::vector<std::string>& pezzi, std::size_t da);

// Why componenti_sicuri refuses a name: "fuori_dalla_cartella" when it
// would leave its folder (empty, beginning with "/", an empty piece, "..",
// a piece of dots and blanks), else "carattere_non_ammesso" (a ":", which
// names a drive or a stream, or a NUL).
Errore motivo_non_sicuro(std::string_view relativo);

fs::path unisci(const fs::path& base, const std::vector<std::string>& componenti, std::size_t quanti);
inline fs::path unisci(const fs::path& base, const std::vector<std::string>& componenti) {
  return unisci(base, componenti, componenti.size());
}

// True when none of base/c1, base/c1/c2, ... (the first `quanti` pieces) that
// exists is a link or junction. `base` itself is the caller's and is trusted.
bool senza_collegamenti(const fs::path& base, const std::vector<std::string>& componenti, std::size_t quanti);

// The folders an extraction writes into, opened and made piece by piece as
// its entries come, each relative to the one above it and never through a
// link (cartella_sicura.h): what is written below them goes through the
// handle, so a folder swapped for a link afterwards redirects nothing.
// Entries come folder by folder: the handles of the folders that one shares
// with the previous one are held and used again, not looked up again.
class CartelleDiEstrazione {
 public:
  // A folder that prepara() made: base/pezzi.
  struct Creata {
    fs::path base;
    std::vector<std::string> pezzi;
  };
  // With `create`, every folder made is listed there, parents before the
  // folders inside them.
  explicit CartelleDiEstrazione(std::vector<Creata>* create = nullptr) : create_(create) {}

  struct Pronte {
    bool collegamento = false;  // a link on the way: nothing was made below it
    bool altro_montaggio = false;  // with `collegamento`: the way is a folder of another mounted file system
    // With `crea`, a folder whose name the file system refused
    // ("nome_non_ammesso: {}"): nothing was made from it on.
    std::optional<Errore> nome_rifiutato;
    // With `crea`, something that is not a folder (a file) on the way:
    // nothing was made below it, and it is left as it is.
    bool non_cartella = false;
    bool nuova = false;         // the last folder was made now (it holds nothing yet)
    // The last folder, held open (not set with `collegamento`).
    std::shared_ptr<const piattaforma::Cartella> cartella;
  };
  // base/c1/.../c(quanti); `base` exists and is the caller's. Without
  // `crea` nothing is made (a missing folder is a failure). Failures:
  // "{folder}: {reason}".
  Risultato<Pronte> prepara(const fs::path& base, const std::vector<std::string>& componenti, std::size_t quanti,
                            bool crea = true);

 private:
  std::vector<Creata>* create_ = nullptr;
  fs::path base_;
  std::vector<std::string> pronte_;  // the pieces below base_ held open
  // aperte_[0] is base_, aperte_[i] the folder of the first i pieces.
  std::vector<std::shared_ptr<const piattaforma::Cartella>> aperte_;
};

// The folder of base/c1/.../c(quanti), opened piece by piece without
// following a link and without making anything; nullptr when a piece is
// missing, a link, no folder or a folder of another file system mounted
// below `base`.
std::shared_ptr<const piattaforma::Cartella> apri_senza_collegamenti(const fs::path& base,
                                                                      const std::vector<std::string>& componenti,
                                                                      std::size_t quanti);

// Removes a whole tree without following links: each folder opened
// relative to the one above it and emptied through its handle
// (cartella_sicura.h), one handle per level held; links and junctions
// inside are removed as links, read-only files as any other. A link at
// `radice` itself is removed as a link; `radice`'s parent is the caller's.
// A folder on another mounted file system than `radice`'s parent is never
// entered: it stays whole with the folders above it, the rest is removed,
// and the error names it ("non_cancellabile: {folder}: " ALTRO_FILE_SYSTEM).
// Errors: "non_cancellabile: {}".
Esito rimuovi_albero(const fs::path& radice);
// The same for the entry `nome` of the open folder `sopra`; `file_tolti`,
// when given, counts the files and links removed.
Esito rimuovi_albero(const piattaforma::Cartella& sopra, const fs::path& nome, std::uint64_t* file_tolti = nullptr);
inline constexpr std::string_view ALTRO_FILE_SYSTEM = "vi è montato un altro file system";

}  // namespace parvex::import
