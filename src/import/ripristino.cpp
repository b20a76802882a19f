#include "import/ripristino.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <system_error>

#include "import/anteprima.h"
#include "import/anticipo.h"
#include "import/lettore_archivio.h"
#include "import/catena.h"
#include "import/manifesto_letto.h"
#include "import/limiti_estrazione.h"
#include "import/percorsi_sicuri.h"
#include "import/scrittura_parallela.h"
#include "dipendenze/programmi.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex {

namespace fs = std::filesystem;
using import::componenti_sicuri;
using import::nome_semplice;

namespace {

constexpr std::string_view DESTINAZIONE_ILLEGGIBILE = "(destinazione illeggibile)";

std::string testo(const fs::path& p) { return piattaforma::testo_percorso(p); }

// The import holds its destination's lock from before it removes or writes
// anything to its end: a second import into the same folder waits, so that
// its replacement never removes what this one has written and reported.
Risultato<piattaforma::BloccoCartella> blocca_destinazione(const fs::path& destinazione) {
  std::error_code ec;
  fs::create_directories(destinazione, ec);
  if (ec) return errore("cartella_non_creabile", testo(destinazione) + ": " + ec.message());
  return piattaforma::BloccoCartella::prendi(destinazione);
}

// The writers put each file under a temporary name beside its target,
// locked while written. One that a killed import left has that exact name
// and no lock; a file of this archive is never taken for one, whatever its
// name (it is written over, not removed first).
std::function<bool(std::string_view)> temporaneo_abbandonato(const ManifestoLetto& m) {
  auto dell_archivio = std::make_shared<std::set<std::string, std::less<>>>();
  for (const auto& v : m.indice) {
    const std::string_view nome = v.percorso;
    const std::string_view ultimo = nome.substr(nome.find_last_of("/\\") + 1);
    if (import::nome_temporaneo_degli_scrittori(ultimo)) dell_archivio->emplace(ultimo);
  }
  return [dell_archivio](std::string_view nome) {
    return import::nome_temporaneo_degli_scrittori(nome) && !dell_archivio->count(nome);
  };
}

// Hands the current entry's data to the writers, which put it under the
// target's name once whole.
Esito estrai_voce(CamminoVoci& tar, import::ScrittoriFile& scrittori,
                  std::shared_ptr<const piattaforma::Cartella> cartella, fs::path nome_file,
                  const strati::VoceTar& voce, std::uint64_t ordine) {
  PARVEX_PROPAGA(scrittori.inizia(std::move(cartella), std::move(nome_file), voce.modificato, ordine, voce.nome));
  for (std::uint64_t resto = voce.dimensione; resto > 0;) {
    // Read straight into the writers' buffer, at most what the entry holds.
    auto dove = scrittori.spazio();
    if (!dove) return dove.errore_da_passare();
    const std::size_t chiesti = static_cast<std::size_t>(std::min<std::uint64_t>(dove->size(), resto));
    auto n = tar.leggi_dati(dove->first(chiesti));
    if (!n) return errore("estrazione_fallita", testo(scrittori.destinazione_corrente()) + ": " + n.errore());
    if (*n == 0) break;
    scrittori.scritti(*n);
    resto -= *n;
  }
  return scrittori.fine();
}

// A link recorded with a target relative to its own folder (a symbolic
// link; junctions always hold an absolute one). A target that begins with a
// separator or a drive is no relative one, whichever system reads it.
bool destinazione_relativa(const JunctionLetta& j) {
  const std::string& d = j.destinazione;
  if (d.empty() || d == DESTINAZIONE_ILLEGGIBILE || d[0] == '/' || d[0] == '\\') return false;
  if (d.size() >= 2 && d[1] == ':') return false;
  return !piattaforma::percorso_da_testo(d).is_absolute();
}

// Where a junction recorded in the manifest is to point, or the reason it
// is not made. A relative target is first read against the link's own
// folder at the origin (`propria` is the link's root); inside the roots it
// then comes back like an absolute one, below the destination, and must
// not pass through a link already there.
Risultato<fs::path> destinazione_junction(const ManifestoLetto& m, const RadiceLetta& propria, const JunctionLetta& j,
                                          const fs::path& dest) {
  std::string d = j.destinazione;
  if (d == DESTINAZIONE_ILLEGGIBILE) return errore("destinazione_illeggibile");
  const bool relativa = destinazione_relativa(j);
  if (relativa && j.destinazione_interna) {
    std::string link = j.percorso;
    std::replace(link.begin(), link.end(), '\\', '/');
    const fs::path cartella_link =
        (piattaforma::percorso_da_testo(propria.percorso_origine) / piattaforma::percorso_da_testo(link)).parent_path();
    d = testo((cartella_link / piattaforma::percorso_da_testo(d)).lexically_normal());
  }
  if (j.destinazione_interna) {
    for (const auto& r : m.radici) {
      const std::string& o = r.percorso_origine;
      if (d.compare(0, o.size(), o) != 0 || d.size() < o.size()) continue;
      const bool separata = (!o.empty() && (o.back() == '\\' || o.back() == '/')) || d.size() == o.size() ||
                            d[o.size()] == '\\' || d[o.size()] == '/';
      if (!separata) continue;
      if (!nome_semplice(r.slug)) return errore("destinazione_fuori_cartella");
      std::string resto = d.substr(o.size());
      std::replace(resto.begin(), resto.end(), '\\', '/');
      const std::size_t primo = resto.find_first_not_of('/');
      const fs::path cartella = dest / piattaforma::percorso_da_testo(r.slug);
      std::vector<std::string> pezzi{r.slug};
      // A relative target is read through the folders on disk: none of them
      // may be a link that leads elsewhere.
      auto attraverso_collegamenti = [&] { return relativa && !import::senza_collegamenti(dest, pezzi, pezzi.size()); };
      if (primo == std::string::npos) {
        if (attraverso_collegamenti()) return errore("collegamento_nel_percorso");
        return cartella / "";
      }
      // Pieces of the remainder, empty ones (doubled separators) dropped;
      // ".." or a drive would take the link out of the destination.
      fs::path p = cartella;
      std::size_t i = primo;
      while (i <= resto.size()) {
        std::size_t fine = resto.find('/', i);
        if (fine == std::string::npos) fine = resto.size();
        const std::string_view c(resto.data() + i, fine - i);
        if (!c.empty()) {
          if (!import::componente_sicuro(c)) return errore("destinazione_fuori_cartella");
          p /= piattaforma::percorso_da_testo(c);
          pezzi.emplace_back(c);
        }
        i = fine + 1;
      }
      if (attraverso_collegamenti()) return errore("collegamento_nel_percorso");
      return p;
    }
  }
  // A target outside the roots stays as recorded; only an absolute one means
  // the same folder on this PC (a relative one would be read against the
  // link's own folder).
  fs::path p = piattaforma::percorso_da_testo(j.destinazione);
  if (relativa || j.destinazione.empty() || !p.is_absolute()) return errore("destinazione_relativa");
  return p;
}

void ricrea_junction(const ManifestoLetto& m, const fs::path& dest, EsitoImport& esito) {
  for (const auto& r : m.radici) {
    if (!nome_semplice(r.slug)) continue;
    for (const auto& j : r.junction) {
      std::string rel = j.percorso;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      auto pezzi = componenti_sicuri(rel);
      if (!pezzi) continue;
      pezzi->insert(pezzi->begin(), r.slug);
      const fs::path link = import::unisci(dest, *pezzi);
      auto fallita = [&](const std::string& motivo) { esito.junction_fallite.push_back(testo(link) + ": " + motivo); };
      auto target = destinazione_junction(m, r, j, dest);
      if (!target) {
        fallita(target.errore());
        continue;
      }
      std::error_code ec;
      fs::create_directories(dest, ec);
      auto c = import::CartelleDiEstrazione().prepara(dest, *pezzi, pezzi->size() - 1);
      if (!c) {
        fallita(c.errore());
        continue;
      }
      if (c->collegamento) {
        fallita("collegamento_nel_percorso");
        continue;
      }
      // Made through the parent's handle, which no swap of a folder on the
      // way can redirect.
      const fs::path nome_link = piattaforma::percorso_da_testo(pezzi->back());
      if (c->cartella->attributi(nome_link)) {
        fallita("esiste_gia");
        continue;
      }
      // A relative link inside the roots stays relative, to the same place,
      // where the system's links can hold one.
      const fs::path scritto = destinazione_relativa(j) && piattaforma::collegamenti_relativi()
                                   ? target->lexically_relative(link.parent_path())
                                   : *target;
      if (auto l = c->cartella->crea_collegamento(nome_link, scritto); !l) {
        fallita(l.errore());
        continue;
      }
      esito.junction_ricreate.push_back(testo(link) + " \u2192 " + testo(scritto));
    }
  }
}

// Step of the extraction for one entry: where it goes, or nothing.
struct Bersaglio {
  const fs::path* base = nullptr;
  std::vector<std::string> pezzi;  // below `base`, the file name last
};

enum class Smistamento { scrivi, salta, rifiuta };

Smistamento smista(const std::string& nome, const fs::path& dest, const std::optional<fs::path>& memoria,
                   bool ripristina_memoria, Bersaglio& b) {
  const std::size_t s1 = nome.find('/');
  if (s1 == std::string::npos) return Smistamento::salta;
  const std::size_t s2 = nome.find('/', s1 + 1);
  if (s2 == std::string::npos) return Smistamento::salta;
  const std::string ramo = nome.substr(0, s1);
  const std::string secondo = nome.substr(s1 + 1, s2 - s1 - 1);
  const std::string resto = nome.substr(s2 + 1);
  if (secondo.empty() || resto.empty()) return Smistamento::salta;
  if (ramo == "dati" || ramo == "esterni") {
    b.base = &dest;
  } else if (ramo == "memoria" && ripristina_memoria) {
    if (!memoria) return Smistamento::salta;
    b.base = &*memoria;
  } else {
    return Smistamento::salta;
  }
  auto pezzi = componenti_sicuri(resto);
  if (!pezzi || !import::componente_sicuro(secondo)) return Smistamento::rifiuta;
  pezzi->insert(pezzi->begin(), secondo);
  b.pezzi = std::move(*pezzi);
  return Smistamento::scrivi;
}

// The refused entries of one archive, by their place in it: some are
// refused while the stream is read, those whose target is a link by the
// writers.
struct Rifiutate {
  std::uint64_t quante = 0;
  std::vector<std::pair<std::uint64_t, std::string>> prime;  // the first NOMI_RIFIUTATI_MOSTRATI

  void aggiungi(std::uint64_t ordine, std::string nome) {
    ++quante;
    if (prime.size() < NOMI_RIFIUTATI_MOSTRATI) prime.emplace_back(ordine, std::move(nome));
  }
  // Those of the writers (in order) joined in; the result goes into `esito`.
  void metti_in(EsitoImport& esito, std::vector<std::pair<std::uint64_t, std::string>> degli_scrittori) {
    quante += degli_scrittori.size();
    prime.insert(prime.end(), std::make_move_iterator(degli_scrittori.begin()),
                 std::make_move_iterator(degli_scrittori.end()));
    std::stable_sort(prime.begin(), prime.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    esito.voci_rifiutate += quante;
    for (auto& [ordine, nome] : prime)
      if (esito.nomi_rifiutati.size() < NOMI_RIFIUTATI_MOSTRATI) esito.nomi_rifiutati.push_back(std::move(nome));
  }
};

constexpr std::string_view PASSO_RIFIUTATE = "voci_rifiutate:";

// The manual step that tells of the refused entries, replacing an earlier one.
void passo_rifiutate(EsitoImport& esito) {
  auto& d = esito.da_fare_a_mano;
  d.erase(std::remove_if(d.begin(), d.end(), [](const std::string& t) { return t.rfind(PASSO_RIFIUTATE, 0) == 0; }),
          d.end());
  if (esito.voci_rifiutate > 0) d.push_back(std::string(PASSO_RIFIUTATE) + std::to_string(esito.voci_rifiutate));
}

void unisci_senza_doppioni(std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& t : b)
    if (std::find(a.begin(), a.end(), t) == a.end()) a.push_back(t);
}

// A deletion recorded by a chain link, applied where its branch was
// restored: the roots and the external folders under the destination, the
// memory under the profile when it was restored. Only a regular file,
// reached without passing through a link, is removed.
void applica_eliminato(std::string_view voce, const fs::path& dest, const std::optional<fs::path>& memoria) {
  std::string_view resto;
  const fs::path* base = nullptr;
  const std::pair<std::string_view, const fs::path*> rami[] = {
      {"dati/", &dest}, {"esterni/", &dest}, {"memoria/", memoria ? &*memoria : nullptr}};
  for (const auto& [ramo, cartella] : rami) {
    if (cartella && voce.size() > ramo.size() && voce.compare(0, ramo.size(), ramo) == 0) {
      resto = voce.substr(ramo.size());
      base = cartella;
    }
  }
  if (!base) return;
  auto pezzi = componenti_sicuri(resto);
  if (!pezzi) return;
  // Through the handles of the folders on the way, none of them a link.
  auto cartella = import::apri_senza_collegamenti(*base, *pezzi, pezzi->size() - 1);
  if (!cartella) return;
  const fs::path nome = piattaforma::percorso_da_testo(pezzi->back());
  auto a = cartella->attributi(nome);
  if (!a || !a->regolare || a->collegamento) return;
  (void)cartella->rimuovi(nome);
}

}  // namespace

void conta_estratti(ContestoAvanzamento& avanzamento, const std::string& nome, std::uint64_t bytes) {
  avanzamento.file += 1;
  avanzamento.bytes += bytes;
  segnala_se_e_ora(avanzamento, "archiviazione", nome, 0, 0);
}

Json json_esito_import(const EsitoImport& e) {
  return e;
}

std::string serializza_esito_import_indentato(const EsitoImport& e) { return json_indentato(json_esito_import(e)); }

Risultato<EsitoImport> ripristina_archivio(const fs::path& archivio, const std::string& password,
                                           const fs::path& destinazione, bool ripristina_memoria, bool sostituisci,
                                           ContestoAvanzamento& avanzamento) {
  return ripristina_archivio(archivio, password, destinazione, ripristina_memoria, sostituisci, avanzamento,
                             OpzioniImport{});
}

Risultato<EsitoImport> ripristina_archivio(const fs::path& archivio, const std::string& password,
                                           const fs::path& destinazione, bool ripristina_memoria, bool sostituisci,
                                           ContestoAvanzamento& avanzamento, const OpzioniImport& opzioni,
                                           ManifestoLetto* manifesto_letto) {
  SessioneArchivio sessione_propria;
  SessioneArchivio* sessione = opzioni.sessione ? opzioni.sessione : &sessione_propria;

  // Check pass.
  segnala_fase(avanzamento, "controllo");
  auto anteprima = esamina_archivio(archivio, password, destinazione, sessione, true);
  if (!anteprima) return anteprima.errore_da_passare();
  // Before anything is removed or written: an archive that inflates beyond
  // the room at the destination is refused whole.
  PARVEX_PROPAGA(import::spazio_per_estrazione(destinazione, anteprima->bytes_totali));
  const ManifestoLetto& m = anteprima->manifesto;
  std::optional<piattaforma::BloccoCartella> blocco;
  if (!opzioni.destinazione_bloccata) {
    auto b = blocca_destinazione(destinazione);
    if (!b) return b.errore_da_passare();
    blocco = std::move(*b);
  }
  avanzamento.bytes_totali = anteprima->bytes_totali;
  avanzamento.file = 0;
  avanzamento.bytes = 0;

  // Nothing is removed or made for a destination that names no folder.
  if (piattaforma::percorso_con_nul(destinazione))
    return errore("cartella_non_creabile", testo(destinazione) + ": " + piattaforma::PERCORSO_CON_NUL);

  if (sostituisci) {
    for (const auto& r : m.radici) {
      if (!nome_semplice(r.slug)) continue;  // nothing outside the destination is ever removed
      const fs::path cartella = destinazione / piattaforma::percorso_da_testo(r.slug);
      if (!piattaforma::attributi(cartella)) continue;
      PARVEX_PROPAGA(import::rimuovi_albero(cartella));
    }
  }

  // Extraction.
  segnala_fase(avanzamento, "estrazione");
  EsitoImport esito;
  std::size_t resti = 0;
  const std::optional<fs::path> memoria = cartella_memoria_assistente();
  {
    auto aperto = import::apri_archivio_anticipato(archivio, password, sessione);
    if (!aperto) return aperto.errore_da_passare();
    CamminoVoci tar(**aperto, capienza_tar(archivio));
    import::ScrittoriFile scrittori;
    bool destinazione_pronta = false;
    fs::path ultimo_genitore;
    std::shared_ptr<const piattaforma::Cartella> ultima_cartella;  // ultimo_genitore's, held open
    import::CartelleDiEstrazione cartelle;
    std::set<fs::path> ripulite;
    const auto abbandonato = temporaneo_abbandonato(m);
    Rifiutate rifiutate;
    for (std::uint64_t ordine = 0;; ++ordine) {
      auto v = tar.prossima();
      if (!v) return v.errore_da_passare();
      if (!*v) break;
      const strati::VoceTar& voce = **v;
      const std::string& nome = voce.nome;
      if (nome == NOME_VOCE_MANIFESTO) continue;
      Bersaglio b;
      const Smistamento s = smista(nome, destinazione, memoria, ripristina_memoria, b);
      if (s == Smistamento::salta) continue;
      if (s == Smistamento::rifiuta) {
        rifiutate.aggiungi(ordine, nome);
        continue;
      }
      if (voce.tipo != '0' && voce.tipo != '\0') continue;  // folders, links, devices
      fs::path bersaglio = import::unisci(*b.base, b.pezzi);
      // The parent folder checked and made for the previous entry needs no
      // second look: this pass writes regular files only, never links. The
      // target itself is looked at by its writer.
      fs::path genitore = bersaglio.parent_path();
      if (genitore != ultimo_genitore) {
        if (b.base != &destinazione || !destinazione_pronta) {
          std::error_code ec;
          fs::create_directories(*b.base, ec);
          if (ec) return errore("cartella_non_creabile", testo(*b.base) + ": " + ec.message());
          if (b.base == &destinazione) destinazione_pronta = true;
        }
        auto c = cartelle.prepara(*b.base, b.pezzi, b.pezzi.size() - 1);
        if (!c) return errore("cartella_non_creabile", c.errore());
        if (c->collegamento) {
          rifiutate.aggiungi(ordine, nome);
          continue;
        }
        // What a killed import left in a folder this one writes into (one
        // it has just made holds nothing).
        if (ripulite.insert(genitore).second && !c->nuova) resti += c->cartella->rimuovi_abbandonati(abbandonato).size();
        ultimo_genitore = std::move(genitore);
        ultima_cartella = c->cartella;
      }
      PARVEX_PROPAGA(estrai_voce(tar, scrittori, ultima_cartella, piattaforma::percorso_da_testo(b.pezzi.back()), voce,
                                 ordine));
      conta_estratti(avanzamento, nome, voce.dimensione);
      ++esito.file_estratti;
    }
    PARVEX_PROPAGA(scrittori.attendi());
    auto degli_scrittori = scrittori.rifiutati();
    esito.file_estratti -= degli_scrittori.size();
    rifiutate.metti_in(esito, std::move(degli_scrittori));
  }

  if (resti > 0)
    scrivi_log("info", "importa: tolti " + std::to_string(resti) + " file temporanei di un'importazione interrotta");

  // Links and what is left to do.
  segnala_fase(avanzamento, "collegamenti");
  ricrea_junction(m, destinazione, esito);

  esito.da_fare_a_mano = {"login_assistenti", "credenziali_github"};
  const auto installato = opzioni.programma_installato ? opzioni.programma_installato : programma_installato;
  std::string mancanti;
  for (const auto& id : m.programmi) {
    if (installato(id)) continue;
    if (!mancanti.empty()) mancanti += ",";
    mancanti += id;
  }
  if (!mancanti.empty()) esito.da_fare_a_mano.push_back("installa_programmi:" + mancanti);

  if (ripristina_memoria) {
    if (memoria) {
      for (const auto& [nome, percorso] : m.memoria) esito.memoria_ripristinata.push_back(nome);
    } else if (!m.memoria.empty()) {
      esito.da_fare_a_mano.push_back(MEMORIA_SENZA_PROFILO);
    }
  }
  for (const auto& r : m.radici)
    esito.radici_ripristinate.push_back(testo(destinazione / piattaforma::percorso_da_testo(r.slug)));
  if (esito.voci_rifiutate > 0) {
    std::string riga = "importa: " + std::to_string(esito.voci_rifiutate) + " voci rifiutate in " + testo(archivio) +
                       " (fuori dalla loro cartella o attraverso un collegamento): " +
                       lista_per_log(esito.nomi_rifiutati);
    if (esito.voci_rifiutate > esito.nomi_rifiutati.size())
      riga += " e altre " + std::to_string(esito.voci_rifiutate - esito.nomi_rifiutati.size());
    scrivi_log("avviso", riga);
    passo_rifiutate(esito);
  }
  if (manifesto_letto) *manifesto_letto = m;
  return esito;
}

Risultato<EsitoImport> ripristina_catena(const fs::path& archivio, const std::string& password,
                                         const fs::path& destinazione, bool ripristina_memoria, bool sostituisci,
                                         ContestoAvanzamento& avanzamento) {
  return ripristina_catena(archivio, password, destinazione, ripristina_memoria, sostituisci, avanzamento,
                           OpzioniImport{});
}

Risultato<EsitoImport> ripristina_catena(const fs::path& archivio, const std::string& password,
                                         const fs::path& destinazione, bool ripristina_memoria, bool sostituisci,
                                         ContestoAvanzamento& avanzamento, const OpzioniImport& opzioni) {
  SessioneArchivio sessione_propria;
  OpzioniImport opz = opzioni;
  if (!opz.sessione) opz.sessione = &sessione_propria;

  const fs::path cartella = cartella_catena(archivio);
  auto anelli = risolvi_catena(archivio, password, opz.sessione);
  if (!anelli) return anelli.errore_da_passare();
  // One lock for the whole chain: no other import comes between its links.
  std::optional<piattaforma::BloccoCartella> blocco;
  if (!opz.destinazione_bloccata) {
    auto b = blocca_destinazione(destinazione);
    if (!b) return b.errore_da_passare();
    blocco = std::move(*b);
    opz.destinazione_bloccata = true;
  }

  EsitoImport totale;
  const std::optional<fs::path> memoria = ripristina_memoria ? cartella_memoria_assistente() : std::nullopt;
  for (std::size_t i = 0; i < anelli->size(); ++i) {
    // The starting archive as given (so the key kept from the resolution is
    // found again), every base from the chain's folder.
    const fs::path percorso =
        i + 1 == anelli->size() ? archivio : cartella / piattaforma::percorso_da_testo((*anelli)[i].file);
    ManifestoLetto m;
    // The memory comes from every link in turn: a memory file left unchanged
    // since the base lives only in an earlier link. The root folders are
    // emptied only before the first (full) archive.
    auto e = ripristina_archivio(percorso, password, destinazione, ripristina_memoria, sostituisci && i == 0,
                                 avanzamento, opz, &m);
    if (!e) return e.errore_da_passare();
    totale.file_estratti += e->file_estratti;
    totale.voci_rifiutate += e->voci_rifiutate;
    for (const auto& n : e->nomi_rifiutati)
      if (totale.nomi_rifiutati.size() < NOMI_RIFIUTATI_MOSTRATI) totale.nomi_rifiutati.push_back(n);
    totale.junction_ricreate.insert(totale.junction_ricreate.end(), e->junction_ricreate.begin(),
                                    e->junction_ricreate.end());
    totale.junction_fallite.insert(totale.junction_fallite.end(), e->junction_fallite.begin(),
                                   e->junction_fallite.end());
    unisci_senza_doppioni(totale.memoria_ripristinata, e->memoria_ripristinata);
    totale.da_fare_a_mano = e->da_fare_a_mano;
    totale.radici_ripristinate = e->radici_ripristinate;
    for (const auto& voce : m.eliminati) applica_eliminato(voce, destinazione, memoria);
  }
  // The refusals of every link, not only of the last.
  passo_rifiutate(totale);
  return totale;
}

}  // namespace parvex
