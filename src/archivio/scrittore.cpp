/*
 * Stacks the layers of an archive when it is opened, passes entries to the tar layer on top and
 * takes the stack down again at the close. Each layer is built over the current top of `catena_`,
 * so the order of the pushes is the order of the file format. Entries travel down through tar,
 * gzip and then either encryption or the deferred writer before they reach the file. A plain
 * pointer also remembers the age layer, because its header is written only after its payload has
 * ended.
 */
#include "archivio/scrittore.h"

#include <utility>

#include "comune/fili.h"
#include "strati/differito.h"
#include "strati/gzip.h"
#include "strati/sincronia.h"

namespace parvex {

Risultato<std::unique_ptr<ScrittoreArchivio>> ScrittoreArchivio::apri(piattaforma::File& file, bool cifrato) {
  std::unique_ptr<ScrittoreArchivio> s(new ScrittoreArchivio(file));
  s->catena_.push_back({.scrittore = std::make_unique<strati::ScrittoreFileConSincronia>(file),
                        .errore_chiusura = "archivio_non_scrivibile"});
  if (cifrato) {
    const unsigned thread = fili::cifratura();
    auto c = strati::CifratoreAge::crea_con_intestazione_dopo(
        s->cima(), strati::fattore_lavoro_effettivo(strati::fattore_lavoro_archivi()), thread);
    if (!c) return errore("cifratura_fallita", c.dettaglio_errore());
    // Taken before the move below empties `c`; the object itself stays where it is, so the pointer
    // holds as long as the chain owns the layer.
    s->cifratore_ = c->get();
    s->catena_.push_back({.scrittore = std::move(c.valore()), .errore_chiusura = "cifratura_non_chiusa"});
  } else {
    s->catena_.push_back(
        {.scrittore = std::make_unique<strati::ScrittoreDifferito>(s->cima()), .errore_chiusura = "gzip_non_chiuso"});
  }
  s->catena_.push_back({.scrittore = strati::CompressoreGzip::crea(s->cima()), .errore_chiusura = "gzip_non_chiuso"});
  s->tar_ = std::make_unique<strati::ScrittoreTar>(s->cima());
  return s;
}

ScrittoreArchivio::~ScrittoreArchivio() {
  // A vector does not promise the order in which it destroys its elements, hence the explicit
  // pops; tar goes first because it writes into the chain's top.
  tar_.reset();
  while (!catena_.empty()) catena_.pop_back();
}

Esito ScrittoreArchivio::inizia_voce(std::string_view nome, std::uint64_t dimensione, std::uint64_t modificato) {
  return tar_->inizia_voce(nome, dimensione, modificato);
}

Esito ScrittoreArchivio::scrivi_dati(std::span<const std::uint8_t> dati) { return tar_->scrivi_dati(dati); }

Esito ScrittoreArchivio::presta_dati(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) {
  return tar_->presta_dati(dati, custode);
}

Esito ScrittoreArchivio::fine_voce() { return tar_->fine_voce(); }

Esito ScrittoreArchivio::presta_voci(std::span<const std::uint8_t> voci, const std::shared_ptr<const void>& custode) {
  return tar_->presta_voci(voci, custode);
}

Esito ScrittoreArchivio::cartella(std::string_view nome, std::uint64_t modificato) {
  return tar_->cartella(nome, modificato);
}

Esito ScrittoreArchivio::scrivi_intestazione(FuturoChiave& chiave) {
  // Waits here until the derivation has finished; a future gives its value once.
  auto k = chiave.get();
  if (!k) return errore("cifratura_fallita", k.dettaglio_errore());
  auto intestazione = cifratore_->intestazione(*k);
  if (!intestazione) return errore("cifratura_fallita", intestazione.dettaglio_errore());
  if (auto r = file_.scrivi_in(0, intestazione->data(), intestazione->size()); !r)
    return errore("archivio_non_scrivibile", r.dettaglio_errore());
  return {};
}

Esito ScrittoreArchivio::chiudi(FuturoChiave& chiave) {
  if (auto r = tar_->chiudi(); !r) return errore("tar_non_chiuso", r.dettaglio_errore());
  for (auto strato = catena_.rbegin(); strato != catena_.rend(); ++strato) {
    if (auto r = strato->scrittore->chiudi(); !r) return errore(strato->errore_chiusura, r.dettaglio_errore());
    // Picks out the age layer right after its own close, while the file's layer below it is still
    // open. A null `cifratore_` equals no layer.
    if (strato->scrittore.get() == cifratore_) PARVEX_PROPAGA(scrivi_intestazione(chiave));
  }
  if (auto r = file_.sincronizza(); !r) return errore("archivio_non_scrivibile", r.dettaglio_errore());
  return {};
}

}  // namespace parvex
