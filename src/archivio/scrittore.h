#pragma once
// Writing archives: the layers of an archive file, built over the file in one
// place and closed in one order, the other side of lettore.h. From the file
// up:
//   the file's own layer, which flushes it to the disk as it grows
//     (strati/sincronia.h);
//   with a password age, encrypting on threads of its own and writing from
//     one more, its header written last over the room left for it, so that
//     the key may still be derived while the data go; without one, the
//     file's writes on a thread of their own (strati/differito.h);
//   gzip;
//   tar, into which the entries go.
//
// Error texts:
//   "cifratura_fallita: {}"        age could not start, the key's derivation
//                                  failed, or its header could not be made
//   "tar_non_chiuso: {}"           the end-of-archive marker
//   "gzip_non_chiuso: {}"          gzip's last block and trailer, or the
//                                  writes behind it
//   "cifratura_non_chiusa: {}"     age's last chunk
//   "archivio_non_scrivibile: {}"  the header's write, the file's last
//                                  writes or its sync
// The entries' errors are the tar layer's own text.

#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "comune/risultato.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "strati/flusso.h"
#include "strati/tar.h"

namespace parvex {

// The passphrase's key of a new encrypted archive, still being derived while
// its data are written.
using FuturoChiave = std::future<Risultato<strati::ChiavePassphrase>>;

class ScrittoreArchivio {
 public:
  // The layers over `file`, a new file written from its start; encrypted
  // when `cifrato`. The file stays the caller's.
  static Risultato<std::unique_ptr<ScrittoreArchivio>> apri(piattaforma::File& file, bool cifrato);
  // Releases the layers from the top down, each before the one it writes
  // into; the file stays open.
  ~ScrittoreArchivio();
  ScrittoreArchivio(const ScrittoreArchivio&) = delete;
  ScrittoreArchivio& operator=(const ScrittoreArchivio&) = delete;

  // The entries, as the tar layer takes them (strati/tar.h).
  Esito inizia_voce(std::string_view nome, std::uint64_t dimensione, std::uint64_t modificato);
  Esito scrivi_dati(std::span<const std::uint8_t> dati);
  // The same, the bytes lent to the compressor (strati::Scrittore::presta):
  // `custode` keeps them alive until its workers have copied them.
  Esito presta_dati(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode);
  Esito fine_voce();
  // Whole file entries framed by the caller (strati::ScrittoreTar::presta_voci).
  Esito presta_voci(std::span<const std::uint8_t> voci, const std::shared_ptr<const void>& custode);
  Esito cartella(std::string_view nome, std::uint64_t modificato);

  // The close, innermost first: tar's end marker, then each layer below in
  // turn down to the file's own, each only once the one above it has closed
  // whole; after age's last chunk and before the file's layer closes, the
  // age header (once `chiave` is there) over the room left for it, the last
  // bytes written; then the file synced. The first failure ends the
  // close: nothing below the layer that failed is closed, and no header goes
  // over a payload that did not end whole. Called once; `chiave` is read
  // only for an encrypted archive. The file stays open, and so locked, for
  // the caller to give it its name.
  Esito chiudi(FuturoChiave& chiave);

 private:
  // One layer of the chain, with the code its close fails with.
  struct Strato {
    std::unique_ptr<strati::Scrittore> scrittore;
    const char* errore_chiusura;
  };

  explicit ScrittoreArchivio(piattaforma::File& file) : file_(file) {}
  // The chain's top, which the next layer writes into.
  strati::Scrittore& cima() { return *catena_.back().scrittore; }
  Esito scrivi_intestazione(FuturoChiave& chiave);

  piattaforma::File& file_;
  // From the file up: each layer writes into the one before it.
  std::vector<Strato> catena_;
  // The age layer in the chain, whose header goes last; null for a plain archive.
  strati::CifratoreAge* cifratore_ = nullptr;
  std::unique_ptr<strati::ScrittoreTar> tar_;
};

}  // namespace parvex
