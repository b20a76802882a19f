#pragma once
// The tar layer: a streaming writer of GNU headers (512-byte blocks) and a
// streaming reader that accepts GNU, POSIX ustar and pax archives.
//
// Error codes of the writer (the error text may add ": detail"):
//   "tar_uso_errato"        calls out of order, or more or fewer data bytes
//                           than the entry's announced size
//   "tar_nome_non_valido"   an empty entry name, or one holding a NUL byte
// Errors of the layer below are handed on unchanged.
//
// The reader's errors are those of the archive's entry walk:
//   "voce_illeggibile: {}"     a header that cannot be read (truncated,
//                              wrong checksum, bad number, bad extended
//                              header) or an error of the layer below
//   "percorso_illeggibile: {}" an entry name that is not valid UTF-8
// and, from leggi_dati, the layer below's own error or "tar_troncato".

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "strati/flusso.h"

namespace parvex::strati {

inline constexpr std::size_t BLOCCO_TAR = 512;
// The largest size an octal size field holds (11 digits); from this plus one
// (8 GiB) on, the GNU base-256 form is written.
inline constexpr std::uint64_t MASSIMO_OTTALE_TAR = 077777777777ull;

// One GNU header block: `nome_campo` (at most 100 bytes are used) in the
// name field, mode 0644 (0755 for a folder, typeflag "5"), size and mtime as 11 octal digits and NUL or, when
// they do not fit, in base 256, the checksum as 7 octal digits and NUL,
// "ustar " magic with version " \0". `tipo` is the typeflag; for a GNU
// long-name record ('L' or 'K') uid and gid are "0000000\0", for the others
// all NUL.
std::array<std::uint8_t, BLOCCO_TAR> intestazione_tar(std::string_view nome_campo, std::uint64_t dimensione,
                                                      std::uint64_t mtime, char tipo);

// A regular file's entry framed whole outside the writer, for
// ScrittoreTar::presta_voci: its headers (a GNU long-name record first when
// the name is over 100 bytes), then its data, then zeros to a whole block.
// The bytes of the headers for a name of `lunghezza_nome` bytes, and of the
// data with their padding.
std::size_t byte_intestazioni_file(std::size_t lunghezza_nome);
inline std::uint64_t byte_dati_tar(std::uint64_t dimensione) {
  return (dimensione + BLOCCO_TAR - 1) / BLOCCO_TAR * BLOCCO_TAR;
}
// Writes at `dove` the byte_intestazioni_file(nome.size()) bytes of the
// headers, exactly those ScrittoreTar::inizia_voce writes; `nome` is one
// inizia_voce takes (not empty, no NUL).
void scrivi_intestazioni_file(std::uint8_t* dove, std::string_view nome_utf8, std::uint64_t dimensione,
                              std::uint64_t modificato_secondi);

class ScrittoreTar {
 public:
  explicit ScrittoreTar(Scrittore& sotto);

  // Starts a regular file (typeflag "0": the old form, NUL, makes a reader
  // take a header whose name field ends in "/" for a folder, and a long name
  // cut at 100 bytes may end so). A name over 100 bytes is preceded by a GNU
  // long-name record; the header's own name field then holds its first 100
  // bytes cut back to a whole UTF-8 character.
  Esito inizia_voce(std::string_view nome_utf8, std::uint64_t dimensione, std::uint64_t modificato_secondi);
  // Exactly `dimensione` bytes in all, in as many calls as wanted.
  Esito scrivi_dati(std::span<const std::uint8_t> dati);
  Esito scrivi_dati(const void* dati, std::size_t n) {
    return scrivi_dati(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(dati), n));
  }
  // The same, the bytes lent to the layer below (Scrittore::presta).
  Esito presta_dati(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode);
  // Pads the data to a whole block.
  Esito fine_voce();
  // Whole regular-file entries framed by the caller (scrivi_intestazioni_file,
  // the data, the padding), lent to the layer below as they are; between
  // entries only.
  Esito presta_voci(std::span<const std::uint8_t> voci, const std::shared_ptr<const void>& custode);
  // A folder (typeflag "5", no data), its name without a final "/", with
  // the same long-name rule.
  Esito cartella(std::string_view nome_utf8, std::uint64_t modificato_secondi);
  // The end-of-archive marker: two zero blocks. `sotto` stays open.
  Esito chiudi();

 private:
  // The header of an entry of this type, after its long-name record.
  Esito intestazione(std::string_view nome, std::uint64_t dimensione, std::uint64_t modificato, char tipo);

  Scrittore& sotto_;
  bool in_voce_ = false;
  bool chiuso_ = false;
  std::uint64_t dimensione_ = 0;
  std::uint64_t scritti_ = 0;
};

struct VoceTar {
  std::string nome;          // long names and pax paths resolved; UTF-8
  std::uint64_t dimensione;  // bytes of data
  std::uint64_t modificato;  // seconds since 1970, 0 before
  char tipo;                 // '0' or '\0' regular, '5' dir, '1','2' links, ...
  std::string collegamento;  // link target for '1' and '2' (long link names resolved)
};

// The largest entry size read: the signed 64-bit range, less a block so that
// the size and its padding together can never wrap.
inline constexpr std::uint64_t DIMENSIONE_MASSIMA_VOCE_TAR = (std::uint64_t{1} << 63) - 1 - 512;

class LettoreTar {
 public:
  // `capienza`: the most bytes the stream can hold (an archive's bound from
  // its file size); an entry announcing more is refused at its header, since
  // its data would reach past the end of the stream.
  explicit LettoreTar(Lettore& sotto, std::uint64_t capienza = DIMENSIONE_MASSIMA_VOCE_TAR);

  // The next entry, or nullopt at the end: an all-zero header block, or the
  // end of the stream where a header would start. Skips what is left of the
  // previous entry's data. GNU long names (L) and long link names (K) and
  // pax extended headers (x: path, linkpath, size, mtime) are applied to the
  // entry they precede; pax global headers (g) are passed over.
  Risultato<std::optional<VoceTar>> prossima();
  // The same into `voce`, written over whole (its texts' memory used
  // again, so that a walk of many entries makes no text per entry): false
  // at the end.
  Risultato<bool> prossima(VoceTar& voce);
  // Data of the current entry; 0 at its end.
  Risultato<std::size_t> leggi_dati(std::span<std::uint8_t> dati);
  // The same bytes lent by the stream below (Lettore::presta), at most
  // `massimo`; nullopt when it does not lend (leggi_dati then).
  Risultato<std::optional<Lettore::Prestito>> presta_dati(std::size_t massimo);

 private:
  Esito salta(std::uint64_t n);
  Risultato<std::string> leggi_testo(std::uint64_t n);
  // More of the stream below into finestra_, once it is all taken; false at
  // the stream's end.
  Risultato<bool> riempi();
  // The next header block: in place in the window when it holds the whole
  // block, else gathered into `copia`. Its bytes, fewer than a block only
  // at the stream's end.
  Risultato<std::size_t> blocco(std::uint8_t* copia, const std::uint8_t*& dove);

  Lettore& sotto_;
  std::uint64_t capienza_;
  // What has been taken from the stream below and not yet consumed: headers
  // are parsed and skipped data passed over where they lie, without a copy.
  // Lent by the stream below (with its custode) where it lends, else read
  // into proprio_.
  std::span<const std::uint8_t> finestra_;
  std::shared_ptr<const void> custode_;
  bool prestata_ = false;     // finestra_ is lent by the stream below
  bool presta_sotto_ = true;  // until it is seen not to lend
  bool fine_sotto_ = false;
  std::unique_ptr<std::uint8_t[]> proprio_;
  std::uint64_t rimanenti_ = 0;  // data bytes of the current entry not yet read
  std::uint64_t padding_ = 0;    // zero bytes after them
  bool finito_ = false;
  std::optional<Errore> errore_;
};

}  // namespace parvex::strati
