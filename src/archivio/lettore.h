#pragma once
// Reading archives: opening the layers of an archive file (age when the file
// starts with the age header line, gzip when it starts with 1F 8B), walking
// the tar entries with the error texts that every reader of archives hands
// on, and reading an archive's manifest.
//
// Error texts:
//   "archivio_non_apribile: {}"            the file cannot be opened or its start read
//   "archivio_non_valido: firma sconosciuta"  neither an age nor a gzip start
//   "archivio_non_valido: {}"              the age header cannot be read or parsed
//   "password_errata_o_archivio_corrotto"  no file key with this password
//   "voce_illeggibile: {}"                 a damaged entry, or an error of a layer below
//   "percorso_illeggibile: {}"             an entry name that is not valid UTF-8
//   "manifesto_illeggibile: {}"            the manifest entry's data cannot be read
//   "manifesto_non_valido: {}"             the manifest entry is not a valid manifest
//   "manifesto_mancante"                   no entry "manifesto.json" in the archive

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/risultato.h"
#include "archivio/manifesto.h"
#include "archivio/nomi.h"
#include "strati/age.h"
#include "strati/anticipo.h"
#include "strati/flusso.h"
#include "strati/tar.h"

namespace parvex {

// File keys of encrypted archives already opened within one operation, so
// that opening the same archive again with the same password costs no
// second scrypt derivation. Owned by the caller for the length of one
// operation (an inspection followed by an import, a chain resolution) and
// never kept beyond it; the keys and passwords are wiped when it goes. It
// also carries the largest manifest that the operation's archives may have.
class SessioneArchivio {
 public:
  SessioneArchivio() = default;
  ~SessioneArchivio();
  SessioneArchivio(const SessioneArchivio&) = delete;
  SessioneArchivio& operator=(const SessioneArchivio&) = delete;

  std::optional<strati::ChiaveFile> chiave(const std::filesystem::path& archivio, std::string_view password) const;
  void ricorda(const std::filesystem::path& archivio, std::string_view password, const strati::ChiaveFile& chiave);
  void dimentica(const std::filesystem::path& archivio, std::string_view password);

  // The largest manifest the operation accepts, DIMENSIONE_MASSIMA_MANIFESTO
  // unless a caller that must hold more than the manifest lowers it.
  std::size_t manifesto_massimo() const { return manifesto_massimo_; }
  void limita_manifesto(std::size_t bytes) { manifesto_massimo_ = std::min(manifesto_massimo_, bytes); }

 private:
  std::size_t manifesto_massimo_ = DIMENSIONE_MASSIMA_MANIFESTO;
  struct Voce {
    std::filesystem::path archivio;
    std::string password;
    strati::ChiaveFile chiave;
  };
  std::vector<Voce> voci_;
};

// The tar stream of an open archive. Owns the file and every layer above it;
// releasing it closes the file. Sequential only.
class FlussoArchivio final : public strati::Lettore {
 public:
  ~FlussoArchivio() override;
  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override;
  bool cifrato() const;
  // Once the tar stream has been read to its end: the encrypted payload read
  // on to its last chunk, so that the whole of it is authenticated, not only
  // the part the gzip member took. Errors are the layer's own text.
  Esito leggi_resto_cifrato();

  struct Stato;
  explicit FlussoArchivio(std::unique_ptr<Stato> s);

 private:
  std::unique_ptr<Stato> s_;
};

// Opens the layers of an archive file. The password is used only for an
// encrypted archive, exactly as given (an empty one is tried too). With a
// session, a file key found there for this archive and password is used
// instead of a new derivation, and a key derived here is left there.
Risultato<std::unique_ptr<FlussoArchivio>> apri_archivio(const std::filesystem::path& archivio,
                                                         std::string_view password,
                                                         SessioneArchivio* sessione = nullptr);

// The archive's stream read ahead on a thread of its own (strati/anticipo.h),
// for the passes that read a whole archive (the inspection and the import);
// owns the stream. Releasing it stops the thread (after the read in
// progress) and then closes the archive. Errors of the layers come out in
// order, after the data read before them.
class FlussoAnticipato final : public strati::Lettore {
 public:
  // How far it reads ahead: at most `blocchi` blocks of
  // strati::BLOCCO_ANTICIPO in use at once (read ahead, or lent and still
  // held), at most `avanti` of them read and not yet taken.
  struct Misura {
    std::size_t blocchi, avanti;
  };
  // The import lends the blocks to its writers, which keep them until
  // written: 64 MiB ahead, as much as the writers' own buffers hold, so that
  // a writer behind does not hold up the decrypting and inflating at once
  // (measured: with the default 8 MiB the lending was slower than the copy).
  static constexpr Misura PER_IMPORT{256, 256};

  explicit FlussoAnticipato(std::unique_ptr<FlussoArchivio> flusso, Misura misura = PER_IMPORT);
  ~FlussoAnticipato() override;
  FlussoAnticipato(const FlussoAnticipato&) = delete;
  FlussoAnticipato& operator=(const FlussoAnticipato&) = delete;
  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override;
  // The read-ahead's bytes lent, not copied (Lettore::presta).
  Risultato<std::optional<Prestito>> presta(std::size_t massimo) override;
  // After the tar stream's end: the rest of the archive's layers read to
  // their ends, the gzip member to its trailer (its CRC and length checked)
  // and an encrypted payload to its last chunk. Errors are the layers' own
  // text.
  Esito leggi_fino_alla_fine();

 private:
  std::unique_ptr<FlussoArchivio> flusso_;
  std::unique_ptr<strati::Lettore> anticipo_;
};

// apri_archivio, then the read-ahead.
Risultato<std::unique_ptr<FlussoAnticipato>> apri_archivio_anticipato(
    const std::filesystem::path& archivio, std::string_view password, SessioneArchivio* sessione,
    FlussoAnticipato::Misura misura = FlussoAnticipato::PER_IMPORT);

// The entry name by which entries are compared and routed: the tar path with
// every backslash turned into "/", nothing else changed.
std::string nome_voce(std::string_view percorso_tar);

// Walks the entries of a tar stream in stream order. Each entry's data not
// read by the caller is passed over when the next entry is asked for.
class CamminoVoci {
 public:
  // `capienza`: what the archive can carry (capienza_tar). An entry larger
  // is refused as damaged; the manifest's own bound is checked where it is
  // read, with the manifest's error.
  explicit CamminoVoci(strati::Lettore& flusso, std::uint64_t capienza = strati::DIMENSIONE_MASSIMA_VOCE_TAR)
      : tar_(flusso), capienza_(capienza) {}

  // The next entry (its `nome` already the entry name), or nullopt at the
  // end of the archive. Errors: "voce_illeggibile: {}", "percorso_illeggibile: {}".
  Risultato<std::optional<strati::VoceTar>> prossima();
  // The same into `voce`, written over whole, its texts' memory used again
  // (LettoreTar::prossima): false at the end of the archive.
  Risultato<bool> prossima(strati::VoceTar& voce);
  // The current entry's data; 0 at its end. Errors are the layer's own text.
  Risultato<std::size_t> leggi_dati(std::span<std::uint8_t> dati);
  // The same, lent by the stream (LettoreTar::presta_dati).
  Risultato<std::optional<strati::Lettore::Prestito>> presta_dati(std::size_t massimo);

 private:
  // The entry name made in place, and the size against the capacity.
  Esito come_voce(strati::VoceTar& v) const;

  strati::LettoreTar tar_;
  std::uint64_t capienza_;
};

// The most one byte of a deflate stream can become: a match of 258 bytes
// coded in two bits. Neither the gzip members' framing nor encryption can
// make an archive carry more.
inline constexpr std::uint64_t RAPPORTO_MASSIMO_DEFLATE = 1032;

// The most bytes the tar stream of an archive file of `bytes_file` bytes can
// hold (saturating): what a crafted header or manifest may claim beyond it is
// not in the file.
std::uint64_t capienza_tar(std::uint64_t bytes_file);
// The same for an archive on disk; no bound when its size cannot be read.
std::uint64_t capienza_tar(const std::filesystem::path& archivio);

// Reads the data of the current entry, which is the manifest entry of
// `dimensione` bytes, and interprets it. A manifest larger than the archive
// can carry (`capienza`, from capienza_tar), or larger than `massimo`, is
// refused before it is read.
// Errors: "manifesto_illeggibile: {}", "manifesto_non_valido: {}".
Risultato<ManifestoLetto> leggi_manifesto_dalla_voce(CamminoVoci& cammino, std::uint64_t dimensione,
                                                     std::uint64_t capienza = ~std::uint64_t{0},
                                                     std::size_t massimo = DIMENSIONE_MASSIMA_MANIFESTO);

// The manifest entry read on the caller's thread and interpreted on a
// thread of its own, for a pass that walks the entries after it (the
// inspection): the walk goes on while the manifest is interpreted. Its text
// goes to the thread as the stream lends it (copied where the stream does
// not lend), without a copy on the caller's thread. At most
// MANIFESTO_IN_CODA bytes of it wait between the two, more than the
// manifest of a million files (about 120 bytes a file), so that the walk
// need not wait for the interpretation; the reading waits beyond that.
class ManifestoAParte {
 public:
  static constexpr std::size_t MANIFESTO_IN_CODA = std::size_t{128} << 20;
  // The read-ahead of a pass that hands the manifest's text on lent: room
  // for all the text that may wait, and a few blocks ahead of the walk.
  static constexpr FlussoAnticipato::Misura ANTICIPO{MANIFESTO_IN_CODA / strati::BLOCCO_ANTICIPO + 16 + 2, 16};
  ManifestoAParte();
  // Waits for the interpretation (it has had all its text, or stops at
  // its end).
  ~ManifestoAParte();
  ManifestoAParte(const ManifestoAParte&) = delete;
  ManifestoAParte& operator=(const ManifestoAParte&) = delete;
  // The manifest as interpreted, once all of it has come; "manifesto_non_valido: {}".
  Risultato<ManifestoLetto> prendi();
  // Without waiting: whether the interpretation has already failed, so
  // that the walk need not go on to the archive's end first.
  bool fallito() const;

  struct Stato;

 private:
  friend Risultato<std::unique_ptr<ManifestoAParte>> leggi_manifesto_a_parte(CamminoVoci&, std::uint64_t,
                                                                             std::uint64_t, std::size_t);
  std::unique_ptr<Stato> s_;
};

// As leggi_manifesto_dalla_voce, with the same bounds and errors, the
// interpretation's error given by prendi(): a read that fails or ends
// inside the manifest ("manifesto_illeggibile: {}") comes from here, once
// the entry's data have been read.
Risultato<std::unique_ptr<ManifestoAParte>> leggi_manifesto_a_parte(CamminoVoci& cammino, std::uint64_t dimensione,
                                                                   std::uint64_t capienza = ~std::uint64_t{0},
                                                                   std::size_t massimo = DIMENSIONE_MASSIMA_MANIFESTO);

// The manifest of an archive: the first entry named "manifesto.json",
// wherever it stands; nothing after it is read.
Risultato<ManifestoLetto> leggi_manifesto(const std::filesystem::path& archivio, std::string_view password,
                                          SessioneArchivio* sessione = nullptr);

}  // namespace parvex
