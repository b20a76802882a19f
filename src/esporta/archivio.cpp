#include "esporta/archivio.h"

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <utility>

#include "analisi/collegamenti.h"
#include "archivio/lettore.h"
#include "archivio/nomi.h"
#include "archivio/scrittore.h"
#include "comune/cancella_memoria.h"
#include "comune/utf8.h"
#include "esporta/guida.h"
#include "esporta/nome_archivio.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "strati/age.h"
#include "strati/tar.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// The second pass writes its entries through the archive's writer.
class VociInTar final : public ScrittoreVoci {
 public:
  explicit VociInTar(ScrittoreArchivio& t) : tar_(t) {}
  Esito inizia_voce(std::string_view nome, std::uint64_t d, std::uint64_t m) override {
    return tar_.inizia_voce(nome, d, m);
  }
  Esito scrivi_dati(std::span<const std::uint8_t> dati) override { return tar_.scrivi_dati(dati); }
  Esito presta_dati(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) override {
    return tar_.presta_dati(dati, custode);
  }
  Esito fine_voce() override { return tar_.fine_voce(); }
  bool prende_voci() const override { return true; }
  Esito presta_voci(std::span<const std::uint8_t> voci, const std::shared_ptr<const void>& custode) override {
    return tar_.presta_voci(voci, custode);
  }

 private:
  ScrittoreArchivio& tar_;
};

// Everything the export leaves on disk while it is not complete goes when
// it fails.
struct Pulizia {
  std::vector<fs::path> da_togliere;
  ~Pulizia() {
    for (const auto& p : da_togliere) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
};

// The guide under a temporary name beside it, locked while it is written
// and renamed while still locked, as the archive is: another export's
// clean-up never takes a live guide for a leftover, and a killed export's
// temporary guide is one (togli_resti).
Esito scrivi_guida_bloccata(const fs::path& guida, std::string_view contenuto) {
  fs::path provvisoria = guida;
  provvisoria += std::string(SUFFISSO_GUIDA_PROVVISORIA);
  auto f = apri_proprio_bloccato(provvisoria);
  if (!f) return f.errore_da_passare();
  Esito esito = f->scrivi(contenuto.data(), contenuto.size());
  if (esito) esito = f->sincronizza();
  if (esito) esito = pf::rinomina(provvisoria, guida);
  if (esito) return f->chiudi();
  (void)f->chiudi();
  std::error_code ec;
  fs::remove(provvisoria, ec);
  return esito;
}

// The passphrase's key for a new file, derived on a thread of its own (one
// made ahead for this password is taken instead).
FuturoChiave chiave_per(const OpzioniEsporta& o) {
  return std::async(std::launch::async | std::launch::deferred, [&o]() -> Risultato<strati::ChiavePassphrase> {
    if (o.chiave_in_anticipo)
      if (auto k = o.chiave_in_anticipo->prendi(o.password)) return std::move(*k);
    return strati::ChiavePassphrase::deriva(o.password, strati::fattore_lavoro_archivi());
  });
}

Esito voce_manifesto(ScrittoreArchivio& tar, const std::string& manifesto) {
  auto r = tar.inizia_voce(VOCE_MANIFESTO, manifesto.size(), 0);
  if (r) r = tar.scrivi_dati(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifesto.data()),
                                                           manifesto.size()));
  if (r) r = tar.fine_voce();
  if (!r) return errore("manifesto_non_scrivibile", r.dettaglio_errore());
  return {};
}

// The archive of `da` (whole and closed) written again into `verso` with
// `manifesto` as its manifest and without the entries named in `via`,
// every other entry (a file, or a folder that holds nothing) as it is there: what the archive holds is read back
// from it, not from the folders again. A failure of the reading is
// "archivio_non_scrivibile: {}" (the archive just written cannot be read),
// those of the writing are crea_archivio's.
Esito riscrivi_senza(const fs::path& da, pf::File& verso, const OpzioniEsporta& o, const std::string& manifesto,
                     const std::set<std::string>& via) {
  const bool cifrato = !taglia_spazi(o.password).empty();
  // A new file gets a key of its own, with a salt of its own.
  FuturoChiave chiave;
  if (cifrato)
    chiave = std::async(std::launch::async, [&o] {
      return strati::ChiavePassphrase::deriva(o.password, strati::fattore_lavoro_archivi());
    });
  auto leggi = apri_archivio_anticipato(da, o.password, nullptr);
  if (!leggi) return errore("archivio_non_scrivibile", leggi.errore());
  auto strati_nuovi = ScrittoreArchivio::apri(verso, cifrato);
  if (!strati_nuovi) return strati_nuovi.errore_da_passare();
  ScrittoreArchivio& tar = **strati_nuovi;
  PARVEX_PROPAGA(voce_manifesto(tar, manifesto));
  CamminoVoci voci(**leggi, capienza_tar(da));
  std::vector<std::uint8_t> dati(1 << 20);
  bool primo = true;
  for (;;) {
    auto v = voci.prossima();
    if (!v) return errore("archivio_non_scrivibile", v.errore());
    if (!*v) break;
    const strati::VoceTar& voce = **v;
    // The first entry is the manifest written before.
    if (std::exchange(primo, false) && voce.nome == VOCE_MANIFESTO) continue;
    if (via.count(voce.nome)) continue;
    // The export writes regular files and the folders that hold nothing.
    if (voce.tipo == '5') {
      if (auto r = tar.cartella(voce.nome, voce.modificato); !r)
        return errore("archivio_non_scrivibile", r.dettaglio_errore());
      continue;
    }
    if (auto r = tar.inizia_voce(voce.nome, voce.dimensione, voce.modificato); !r)
      return errore("archivio_non_scrivibile", r.dettaglio_errore());
    for (;;) {
      auto n = voci.leggi_dati(dati);
      if (!n) return errore("archivio_non_scrivibile", n.errore());
      if (*n == 0) break;
      if (auto r = tar.scrivi_dati(std::span<const std::uint8_t>(dati.data(), *n)); !r)
        return errore("archivio_non_scrivibile", r.dettaglio_errore());
    }
    if (auto r = tar.fine_voce(); !r) return errore("archivio_non_scrivibile", r.dettaglio_errore());
  }
  if (auto f = (*leggi)->leggi_fino_alla_fine(); !f) return errore("archivio_non_scrivibile", f.errore());
  leggi->reset();
  return (*strati_nuovi)->chiudi(chiave);
}


// The destination folder, made when missing.
Esito prepara_destinazione(const fs::path& destinazione) {
  if (pf::percorso_con_nul(destinazione)) return errore("destinazione_non_scrivibile", pf::PERCORSO_CON_NUL);
  std::error_code ec;
  fs::create_directories(destinazione, ec);
  if (ec || !fs::is_directory(destinazione, ec))
    return errore("destinazione_non_scrivibile", ec ? ec.message() : "non è una cartella");
  return {};
}

// The totals of the data pass's progress: the files it writes (those
// unchanged since a base are not written) and their bytes; a file or folder
// left out for being unreadable or for its name counts among those the user
// is warned of.
void conta_da_archiviare(const PianoArchivio& piano, ContestoAvanzamento& av) {
  av.cambiati_durante += piano.lasciati_fuori;
  av.bytes_totali = 0;
  av.file_totali = 0;
  for (const auto& f : piano.coperti)
    if (!f.invariato) {
      av.bytes_totali += f.bytes;
      ++av.file_totali;
    }
}

// The files the data pass could not write whole: changed while read (cut
// short or grown), or no longer readable.
struct NonScritti {
  std::vector<std::string> cambiati, spariti;
  bool vuoto() const { return cambiati.empty() && spariti.empty(); }
  std::set<std::string> tutti() const {
    std::set<std::string> v(cambiati.begin(), cambiati.end());
    v.insert(spariti.begin(), spariti.end());
    return v;
  }
};

// The data pass: the plan's files, each logged when it could not be
// written whole, then the empty folders, so that they come back.
Esito passo_dei_dati(ScrittoreArchivio& tar, const PianoArchivio& piano, ContestoAvanzamento& av, NonScritti& non) {
  VociInTar voci(tar);
  auto r = archivia_file(voci, piano.coperti, av, non.cambiati, non.spariti, piano.contenuti);
  if (!r) return errore("archivio_non_scrivibile", r.dettaglio_errore());
  for (const auto& n : non.cambiati)
    scrivi_log("avviso", "esporta: file cambiato durante la lettura, non archiviato: " + n);
  for (const auto& n : non.spariti) scrivi_log("avviso", "esporta: file non più leggibile, non archiviato: " + n);
  for (const auto& c : piano.cartelle_vuote)
    if (auto e = tar.cartella(c.nome, c.modificato); !e) return errore("archivio_non_scrivibile", e.dettaglio_errore());
  return {};
}

// A file the data pass could not write whole (gone, unreadable, cut short)
// is not in the archive, nor is its row for the file's current state: the
// next link of a chain would take that row and never carry it. The base's
// row for it, when the base had one, stands in its place, as for a file
// that did not open: the next link then carries the file, or records it as
// deleted. The index was written first, so the archive (closed, its
// partial file still open and locked) is written again, from itself,
// without those files, and `riservato` then names the second partial file.
Esito togli_non_scritti(NomeRiservato& riservato, Pulizia& pulizia, Manifesto& m, const std::set<std::string>& via,
                        const OpzioniEsporta& o) {
  IndiceManifesto indice;
  for (const auto& r : m.indice) {
    const std::string nome(r.percorso);
    if (!via.count(nome)) {
      indice.push_back(r);
    } else if (o.base) {
      if (auto b = o.base->indice.find(nome); b != o.base->indice.end())
        indice.push_back({r.percorso, b->second.first, b->second.second});
    }
  }
  m.indice = std::move(indice);
  // The second partial file is locked before the first is let go, so that
  // one of them always tells that this export lives: the first is read from
  // its own name, which a lock would bar on Windows.
  const fs::path primo = riservato.parziale;
  const fs::path riscritto = con_suffisso(riservato.percorso, SUFFISSO_RISCRITTURA);
  auto secondo = crea_bloccato(riscritto);
  if (!secondo) return errore("archivio_non_creabile", secondo.dettaglio_errore());
  pulizia.da_togliere.push_back(riscritto);
  if (auto r = riservato.file.chiudi(); !r) return errore("archivio_non_scrivibile", r.dettaglio_errore());
  PARVEX_PROPAGA(riscrivi_senza(primo, *secondo, o, testo_manifesto(m), via));
  std::error_code ec;
  fs::remove(primo, ec);
  std::erase(pulizia.da_togliere, primo);
  riservato.file = std::move(*secondo);
  riservato.parziale = riscritto;
  scrivi_log("avviso", "esporta: " + std::to_string(via.size()) +
                           " file non scritti interi, tolti dall'archivio e dal suo indice");
  return {};
}

// The result of the export of an archive now under its name: its size on
// disk, the counts, and the first names of what it does not hold.
EsitoEsporta esito_di(const NomeRiservato& riservato, const PianoArchivio& piano, const ContestoAvanzamento& av,
                      const NonScritti& non) {
  EsitoEsporta esito;
  esito.archivio = pf::testo_percorso(riservato.percorso);
  if (auto a = pf::attributi(riservato.percorso)) esito.bytes_scritti = a->dimensione;
  esito.file_archiviati = av.file - std::min<std::uint64_t>(av.file, non.cambiati.size());
  esito.saltati_per_flag = av.saltati_per_flag;
  esito.cambiati_durante = av.cambiati_durante;
  for (const auto* nomi : {&piano.nomi_lasciati_fuori, &non.spariti, &non.cambiati})
    for (const auto& n : *nomi)
      if (esito.non_archiviati.size() < NOMI_NON_ARCHIVIATI_MOSTRATI) esito.non_archiviati.push_back(n);
  esito.lasciati_per_nome = piano.per_nome.size();
  for (const auto& n : piano.per_nome)
    if (esito.per_nome.size() < NOMI_NON_ARCHIVIATI_MOSTRATI) esito.per_nome.push_back(n);
  return esito;
}

}  // namespace

const char* parola_modo(ModoEsporta m) {
  switch (m) {
    case ModoEsporta::completo: return "completo";
    case ModoEsporta::differenziale: return "differenziale";
    case ModoEsporta::incrementale: return "incrementale";
    case ModoEsporta::intelligente: break;
  }
  return "intelligente";
}

Json json_esito_esporta(const EsitoEsporta& e) {
  return e;
}

std::vector<std::string> esclusioni_per_flag(const std::vector<analisi::VoceDaPortare>& da_portare, const OpzioniEsporta& o) {
  std::vector<std::string> out;
  for (const auto& v : da_portare) {
    const bool via = (v.categoria == analisi::Categoria::Segreti && !o.includi_segreti) ||
                     (v.categoria == analisi::Categoria::MediaGenerati && !o.includi_media) ||
                     (v.categoria == analisi::Categoria::CopiaSpecchio && !o.includi_copie_specchio) ||
                     v.categoria == analisi::Categoria::OutputBuild;
    if (!via) continue;
    std::string p = v.percorso;
    std::replace(p.begin(), p.end(), '\\', '/');
    out.push_back(std::move(p));
  }
  return out;
}

ChiaveInAnticipo::ChiaveInAnticipo(std::string password) : password_(std::move(password)) {
  if (taglia_spazi(password_).empty()) return;
  futuro_ = std::async(std::launch::async | std::launch::deferred, [this] {
    return strati::ChiavePassphrase::deriva(password_, strati::fattore_lavoro_archivi());
  });
}

ChiaveInAnticipo::~ChiaveInAnticipo() {
  if (futuro_.valid()) futuro_.wait();
  cancella_memoria(password_.data(), password_.size());
}

std::optional<Risultato<strati::ChiavePassphrase>> ChiaveInAnticipo::prendi(std::string_view password) {
  if (!futuro_.valid() || password != password_) return std::nullopt;
  return futuro_.get();
}

namespace {

const std::string* parametro_avviso(const analisi::RadiceAnalizzata& r, std::string_view codice, const char* chiave) {
  for (const auto& a : r.avvisi)
    if (a.codice == codice)
      if (auto it = a.parametri.find(chiave); it != a.parametri.end()) return &it->second;
  return nullptr;
}

}  // namespace

WorktreeGuida worktree_per_guida(const std::vector<analisi::RadiceAnalizzata>& radici, const Manifesto& m) {
  WorktreeGuida w;
  if (m.radici.size() != radici.size()) return w;
  std::vector<std::size_t> dentro(radici.size(), 0);  // per root: its worktrees among the roots
  for (std::size_t i = 0; i < radici.size(); ++i) {
    const std::string* repository = parametro_avviso(radici[i], "worktree_git", "repository");
    if (!repository) continue;
    std::optional<std::size_t> suo;
    for (std::size_t j = 0; j < radici.size() && !suo; ++j)
      if (j != i &&
          analisi::stessa_cartella(pf::percorso_da_testo(radici[j].radice), pf::percorso_da_testo(*repository)))
        suo = j;
    if (suo) {
      w.da_riparare.emplace_back(m.radici[*suo].slug, m.radici[i].slug);
      ++dentro[*suo];
    } else {
      w.senza_repository.emplace_back(m.radici[i].slug, *repository);
    }
  }
  for (std::size_t i = 0; i < radici.size(); ++i) {
    const std::string* quanti = parametro_avviso(radici[i], "worktree_collegati", "quanti");
    const std::string* elenco = parametro_avviso(radici[i], "worktree_collegati", "worktree");
    if (quanti && elenco && std::to_string(dentro[i]) != *quanti)
      w.worktree_fuori.emplace_back(m.radici[i].slug, *elenco);
  }
  return w;
}

Risultato<EsitoEsporta> crea_archivio(const std::vector<analisi::RadiceAnalizzata>& radici,
                                      const std::vector<fs::path>& esterni, const OpzioniEsporta& o) {
  const std::string p(taglia_spazi(o.password));

  // Checks before touching the disk.
  PARVEX_PROPAGA(controlla_archivio(radici, esterni, o));
  PARVEX_PROPAGA(prepara_destinazione(o.destinazione));

  // The name, reserved at once, after what killed exports left here.
  togli_resti(o.destinazione);
  auto riservato = riserva_nome(o.destinazione, nome_archivio(o.nome), o.data_ora, p.empty() ? "tar.gz" : "age");
  if (!riservato) return riservato.errore_da_passare();
  // The partial file, locked while this export lives, goes if it fails.
  Pulizia pulizia;
  pulizia.da_togliere.push_back(riservato->parziale);
  // The key derivation takes a second of one core and needs nothing of the
  // data: it runs while the folders are walked and the data pass begins,
  // which writes the payload behind room left for the age header; the
  // header goes over that room once the key is there.
  FuturoChiave chiave_pronta;
  if (!p.empty()) chiave_pronta = chiave_per(o);

  // The plan, the checks passed: the manifest and the files of the data
  // pass, from one walk that never carries the archive's own two files.
  ContestoAvanzamento muto = avanzamento_muto();
  ContestoAvanzamento& av = o.avanzamento ? *o.avanzamento : muto;
  auto piano = pianifica_controllato(radici, esterni, o, av, {riservato->percorso, riservato->parziale});
  if (!piano) return piano.errore_da_passare();
  Manifesto& m = piano->manifesto;

  // The layers, over the partial file beside the final one; the manifest
  // first, then the data.
  auto strati_archivio = ScrittoreArchivio::apri(riservato->file, !p.empty());
  if (!strati_archivio) return strati_archivio.errore_da_passare();
  conta_da_archiviare(*piano, av);
  segnala_fase(av, "archiviazione");
  PARVEX_PROPAGA(voce_manifesto(**strati_archivio, testo_manifesto(m)));
  NonScritti non_scritti;
  PARVEX_PROPAGA(passo_dei_dati(**strati_archivio, *piano, av, non_scritti));

  // Closing, innermost first; the archive takes its name only when
  // whole, while its file is still open and locked: between the two no
  // clean-up can take it for a leftover.
  segnala_fase(av, "chiusura");
  PARVEX_PROPAGA((*strati_archivio)->chiudi(chiave_pronta));
  strati_archivio->reset();
  if (!non_scritti.vuoto()) PARVEX_PROPAGA(togli_non_scritti(*riservato, pulizia, m, non_scritti.tutti(), o));
  if (auto r = pf::rinomina(riservato->parziale, riservato->percorso); !r)
    return errore("archivio_non_scrivibile", r.dettaglio_errore());
  pulizia.da_togliere.clear();
  if (auto r = riservato->file.chiudi(); !r) return errore("archivio_non_scrivibile", r.dettaglio_errore());

  EsitoEsporta esito = esito_di(*riservato, *piano, av, non_scritti);
  // The guide.
  const fs::path guida = o.destinazione / pf::percorso_da_testo(nome_guida(testi_guida(o.lingua)[1], riservato->nome));
  esito.guida = pf::testo_percorso(guida);
  if (auto r = scrivi_guida_bloccata(
          guida, scrivi_guida(m, riservato->nome, o.lingua, worktree_per_guida(radici, m)));
      !r)
    return errore("guida_non_scrivibile", r.dettaglio_errore());
  return esito;
}

}  // namespace parvex
