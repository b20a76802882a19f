// Encrypted copies into the mirror and their decryption: one age file per
// source file, each with its own scrypt stanza.

#include <vector>

#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"
#include "strati/age.h"

namespace parvex::specchio::interno {

namespace pf = piattaforma;

namespace {

EsitoLavoro fallito(const char* codice, const std::string& errore) {
  return EsitoLavoro{Stato::fallito, 0, std::string(codice) + ": " + errore};
}

bool inizia_con(const std::string& testo, std::string_view prefisso) { return testo.rfind(prefisso, 0) == 0; }

}  // namespace

EsitoLavoro copia_cifrata(const fs::path& sorgente, const fs::path& finale, std::uint64_t modificato,
                          const std::string& password) {
  auto in = pf::File::apri(sorgente, pf::File::Modo::lettura);
  if (!in) return fallito("lettura_fallita", solo_dettaglio(in.errore()));
  FileProvvisorio t;
  auto c = t.crea(finale, false);
  if (!c) return fallito("scrittura_fallita", solo_dettaglio(c.errore()));
  strati::ScrittoreFile sotto(t.file());
  auto cifratore = strati::CifratoreAge::crea(sotto, password, strati::LOG2_N_PREDEFINITO);
  if (!cifratore) return fallito("cifratura_fallita", cifratore.errore());
  std::vector<std::uint8_t> blocco(BLOCCO);
  std::uint64_t letti = 0;
  while (true) {
    auto n = in->leggi(blocco.data(), blocco.size());
    if (!n) return fallito("copia_fallita", n.errore());
    if (*n == 0) break;
    auto w = (*cifratore)->scrivi(std::span<const std::uint8_t>(blocco.data(), *n));
    if (!w) return fallito("copia_fallita", w.errore());
    letti += *n;
  }
  auto chiuso = (*cifratore)->chiudi();
  if (!chiuso) return fallito("cifratura_non_chiusa", chiuso.errore());
  auto r = t.conferma(modificato);
  if (!r) return fallito("scrittura_fallita", solo_dettaglio(r.errore()));
  return EsitoLavoro{Stato::fatto, letti, {}};
}

EsitoLavoro decifra_file(const fs::path& sorgente, const fs::path& finale, const std::string& password) {
  auto in = pf::File::apri(sorgente, pf::File::Modo::lettura);
  if (!in) return fallito("lettura_fallita", solo_dettaglio(in.errore()));
  strati::LettoreFile sotto(*in);
  auto d = strati::DecifratoreAge::apri(sotto, password, strati::LOG2_N_MASSIMO);
  if (!d) {
    const std::string& e = d.errore();
    if (inizia_con(e, "age_intestazione_non_valida")) return fallito("file_non_valido", e);
    if (inizia_con(e, "age_")) return EsitoLavoro{Stato::fallito, 0, "password_errata_o_archivio_corrotto"};
    return fallito("lettura_fallita", solo_dettaglio(e));
  }
  // Nothing shows under the final name until the whole file has
  // authenticated; the plain content is for its owner only.
  FileProvvisorio t;
  auto c = t.crea(finale, true);
  if (!c) return fallito("scrittura_fallita", solo_dettaglio(c.errore()));
  std::vector<std::uint8_t> blocco(BLOCCO);
  std::uint64_t scritti = 0;
  while (true) {
    auto n = (*d)->leggi(std::span<std::uint8_t>(blocco.data(), blocco.size()));
    if (!n) return fallito("copia_fallita", n.errore());
    if (*n == 0) break;
    auto w = t.file().scrivi(blocco.data(), *n);
    if (!w) return fallito("copia_fallita", w.errore());
    scritti += *n;
  }
  auto r = t.conferma(std::nullopt);
  if (!r) return fallito("scrittura_fallita", solo_dettaglio(r.errore()));
  return EsitoLavoro{Stato::fatto, scritti, {}};
}

}  // namespace parvex::specchio::interno
