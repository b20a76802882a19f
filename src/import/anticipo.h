#pragma once
// Read-ahead of an archive's tar stream for the passes that read a whole
// archive (the inspection and the import): a thread decrypts and decompresses
// a bounded number of blocks ahead while the caller walks the entries and
// writes files, so that the work of the layers and the writing overlap.

#include <memory>

#include "comune/risultato.h"
#include "import/lettore_archivio.h"
#include "strati/flusso.h"

namespace parvex::import {

// The archive's stream read ahead; owns the stream. Releasing it stops the
// thread (after the read in progress) and then closes the archive. Errors of
// the layers come out in order, after the data read before them.
class FlussoAnticipato final : public strati::Lettore {
 public:
  explicit FlussoAnticipato(std::unique_ptr<FlussoArchivio> flusso);
  ~FlussoAnticipato() override;
  FlussoAnticipato(const FlussoAnticipato&) = delete;
  FlussoAnticipato& operator=(const FlussoAnticipato&) = delete;
  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override;
  // After the tar stream's end: the rest of the archive's layers read to
  // their ends, the gzip member to its trailer (its CRC and length checked)
  // and an encrypted payload to its last chunk. Errors are the layers' own
  // text.
  Esito leggi_fino_alla_fine();

  class Anticipo;

 private:
  std::unique_ptr<FlussoArchivio> flusso_;
  std::unique_ptr<Anticipo> anticipo_;
};

// Any stream read ahead the same way, on a thread of its own (between the
// decryption and the decompression, so that the two run side by side). The
// stream below must outlive it; releasing it stops the thread.
std::unique_ptr<strati::Lettore> leggi_in_anticipo(strati::Lettore& sotto);

// apri_archivio, then the read-ahead.
Risultato<std::unique_ptr<FlussoAnticipato>> apri_archivio_anticipato(const std::filesystem::path& archivio,
                                                                      std::string_view password,
                                                                      SessioneArchivio* sessione);

}  // namespace parvex::import
