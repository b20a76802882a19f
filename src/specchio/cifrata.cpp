// Encrypted copies into the mirror and their decryption: one age file per
// source file, each with its own scrypt stanza.

#include <algorithm>
#include <memory>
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

// The age layer's failure as the user reads it: its code is ours to
// translate, the plain reason after it is the user's.
std::string spiega(const std::string& errore_age) {
  if (memoria_esaurita(errore_age)) return "memoria_insufficiente: " + Errore{errore_age}.dettaglio();
  return errore_age;
}

// Runs one derivation (`apri`, which returns a Risultato) within the
// memory bound. One that runs out of memory while others were in flight is
// tried once more alone; only a failure alone is the system's answer.
template <class F>
auto con_memoria(MemoriaDerivazioni& memoria, std::uint64_t bytes, F&& apri) {
  {
    MemoriaDerivazioni::Permesso permesso(memoria, bytes, false);
    auto r = apri();
    if (r || !memoria_esaurita(r.errore()) || !permesso.in_compagnia()) return r;
  }
  MemoriaDerivazioni::Permesso permesso(memoria, bytes, true);
  return apri();
}

// The first bytes of a file, enough for a whole age header.
constexpr std::size_t INIZIO_INTESTAZIONE = 4096;

}  // namespace

EsitoLavoro copia_cifrata(const fs::path& sorgente, const Posto& finale, std::uint64_t modificato,
                          const std::string& password, MemoriaDerivazioni& memoria) {
  auto in = pf::File::apri(sorgente, pf::File::Modo::lettura);
  if (!in) return fallito("lettura_fallita", in.dettaglio_errore());
  FileProvvisorio t;
  auto c = t.crea(finale, false);
  if (!c) return fallito("scrittura_fallita", c.dettaglio_errore());
  strati::ScrittoreFile sotto(t.file());
  // The derivation comes before anything is written, so a retry starts clean.
  const int log2_n = strati::fattore_lavoro_effettivo(strati::LOG2_N_PREDEFINITO);
  auto cifratore = con_memoria(memoria, strati::memoria_scrypt(log2_n), [&] {
    return strati::CifratoreAge::crea(sotto, password, strati::LOG2_N_PREDEFINITO);
  });
  if (!cifratore) return fallito("cifratura_fallita", spiega(cifratore.errore()));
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
  if (!r) return fallito("scrittura_fallita", r.dettaglio_errore());
  return EsitoLavoro{Stato::fatto, letti, {}};
}

EsitoLavoro decifra_file(const fs::path& sorgente, const Posto& finale, const std::string& password,
                         MemoriaDerivazioni& memoria) {
  // The header names the work factor, and so the memory, before the
  // derivation starts. The file is read again from its start to be opened,
  // and never with a factor above the one the memory was reserved for.
  int log2_n = 0;
  {
    auto in = pf::File::apri(sorgente, pf::File::Modo::lettura);
    if (!in) return fallito("lettura_fallita", in.dettaglio_errore());
    strati::LettoreFile l(*in);
    std::vector<std::uint8_t> inizio(INIZIO_INTESTAZIONE);
    auto n = strati::leggi_pieno(l, inizio);
    if (!n) return fallito("lettura_fallita", n.dettaglio_errore());
    inizio.resize(*n);
    // Without a factor the opening fails before any derivation.
    log2_n = strati::DecifratoreAge::fattore_lavoro(inizio).value_or(0);
  }
  // A factor above the reader's limit is refused before any derivation.
  const int massimo = std::min(log2_n, strati::LOG2_N_MASSIMO);
  const std::uint64_t bytes = log2_n == massimo && log2_n > 0 ? strati::memoria_scrypt(log2_n) : 0;
  pf::File in;
  std::unique_ptr<strati::LettoreFile> sotto;
  auto d = con_memoria(memoria, bytes, [&]() -> Risultato<std::unique_ptr<strati::DecifratoreAge>> {
    auto f = pf::File::apri(sorgente, pf::File::Modo::lettura);
    if (!f) return errore("lettura_fallita", f.dettaglio_errore());
    in = std::move(*f);
    sotto = std::make_unique<strati::LettoreFile>(in);
    return strati::DecifratoreAge::apri(*sotto, password, massimo);
  });
  if (!d) {
    const std::string& e = d.errore();
    if (inizia_con(e, "lettura_fallita")) return EsitoLavoro{Stato::fallito, 0, e};
    // Not an age file we can open: the reader's reason, without its code.
    if (inizia_con(e, "age_intestazione_non_valida") || inizia_con(e, "age_fattore_eccessivo"))
      return fallito("file_non_valido", Errore{e}.dettaglio());
    if (memoria_esaurita(e)) return EsitoLavoro{Stato::fallito, 0, spiega(e)};
    if (inizia_con(e, "age_")) return EsitoLavoro{Stato::fallito, 0, "password_errata_o_archivio_corrotto"};
    return fallito("lettura_fallita", Errore{e}.dettaglio());
  }
  // Nothing shows under the final name until the whole file has
  // authenticated; the plain content is for its owner only.
  FileProvvisorio t;
  auto c = t.crea(finale, true);
  if (!c) return fallito("scrittura_fallita", c.dettaglio_errore());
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
  if (!r) return fallito("scrittura_fallita", r.dettaglio_errore());
  return EsitoLavoro{Stato::fatto, scritti, {}};
}

}  // namespace parvex::specchio::interno
