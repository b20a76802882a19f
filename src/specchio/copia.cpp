// Plain copies of one file into the mirror.

#include <vector>

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"

namespace parvex::specchio::interno {

namespace pf = piattaforma;

namespace {

EsitoLavoro fallito(std::string testo) { return EsitoLavoro{Stato::fallito, 0, std::move(testo)}; }
EsitoLavoro fallito(const char* codice, const std::string& errore) {
  return fallito(std::string(codice) + ": " + Errore{errore}.dettaglio());
}

}  // namespace

EsitoLavoro copia_intera(const fs::path& sorgente, const Posto& finale, std::uint64_t modificato) {
  // The file system's own copy (in the kernel where it can), into a fresh
  // temporary name made through the folder's handle.
  auto in = pf::File::apri(sorgente, pf::File::Modo::lettura);
  if (!in) return fallito(in.dettaglio_errore());
  FileProvvisorio t;
  auto c = t.crea(finale, false);
  if (!c) return fallito(c.dettaglio_errore());
  t.permessi_da(sorgente);
  t.attributi_da(*in);
  auto copiati = pf::copia_contenuto(*in, t.file());
  if (!copiati) return fallito(copiati.dettaglio_errore());
  auto r = t.conferma(modificato);
  if (!r) return fallito(r.dettaglio_errore());
  return EsitoLavoro{Stato::fatto, *copiati, {}};
}

EsitoLavoro copia_a_blocchi(const fs::path& sorgente, const Posto& finale, std::uint64_t modificato,
                            Sorveglianza& sorveglianza) {
  auto in = pf::File::apri(sorgente, pf::File::Modo::lettura);
  if (!in) return fallito("lettura_fallita", in.errore());
  FileProvvisorio t;
  auto c = t.crea(finale, false);
  if (!c) return fallito("scrittura_fallita", c.errore());
  t.permessi_da(sorgente);
  t.attributi_da(*in);
  std::vector<std::uint8_t> blocco(BLOCCO);
  std::uint64_t fatti = 0;
  while (true) {
    // Stopped: the temporary file goes with `t`; an older copy stays.
    if (fermato_richiesto()) return EsitoLavoro{Stato::fermato, 0, {}};
    auto n = in->leggi(blocco.data(), blocco.size());
    if (!n) return fallito("lettura_fallita", n.errore());
    if (*n == 0) break;
    auto w = t.file().scrivi(blocco.data(), *n);
    if (!w) return fallito("scrittura_fallita", w.errore());
    fatti += *n;
    sorveglianza.bytes_file.store(fatti);
  }
  auto r = t.conferma(modificato);
  if (!r) return fallito("scrittura_fallita", r.errore());
  return EsitoLavoro{Stato::fatto, fatti, {}};
}

}  // namespace parvex::specchio::interno
