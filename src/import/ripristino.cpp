#include "import/ripristino.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <system_error>

#include "import/anteprima.h"
#include "archivio/lettore.h"
#include "import/catena.h"
#include "archivio/manifesto.h"
#include "archivio/nomi.h"
#include "import/limiti_estrazione.h"
#include "import/percorsi_sicuri.h"
#include "import/provvisori.h"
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
// locked while written, and a replaced root's new content into a folder
// beside it named the same way. One that a killed import left has that
// exact name (a file with no lock, or a folder directly in the
// destination); a file or folder of this archive is never taken for one,
// whatever its name (it is written over, not removed first).
std::function<bool(std::string_view)> temporaneo_abbandonato(const ManifestoLetto& m) {
  auto dell_archivio = std::make_shared<std::set<std::string, std::less<>>>();
  auto nota = [&](std::string_view nome) {
    if (import::nome_temporaneo_degli_scrittori(nome)) dell_archivio->emplace(nome);
  };
  for (const auto& v : m.indice) {
    const std::string_view nome = v.percorso;
    nota(nome.substr(nome.find_last_of("/\\") + 1));
  }
  for (const auto& r : m.radici) nota(r.slug);
  for (const auto& [nome, percorso] : m.percorsi_esterni) nota(nome);
  return [dell_archivio](std::string_view nome) {
    return import::nome_temporaneo_degli_scrittori(nome) && !dell_archivio->count(nome);
  };
}

// How the current entry's data went to the writers: a failure of the
// archive's stream is one of the check (`archivio`), one of the writers is
// the extraction's (`scrittura`).
struct EsitoVoce {
  std::optional<Errore> archivio, scrittura;
};

// Hands the current entry's data to the writers, which leave it under a
// temporary name (or, with `rinomina`, put it under the target's name once
// whole). Its bytes are counted as they go, and a file still coming is
// reported with how much of it is done, as the export reports its files.
EsitoVoce estrai_voce(CamminoVoci& tar, import::ScrittoriFile& scrittori,
                      std::shared_ptr<const piattaforma::Cartella> cartella, fs::path nome_file,
                      const strati::VoceTar& voce, std::uint64_t ordine, bool rinomina,
                      ContestoAvanzamento& avanzamento) {
  EsitoVoce e;
  if (auto i = scrittori.inizia(std::move(cartella), std::move(nome_file), voce.modificato, ordine, voce.nome,
                                !rinomina);
      !i) {
    e.scrittura = i.errore_da_passare();
    return e;
  }
  for (std::uint64_t resto = voce.dimensione; resto > 0;) {
    // Read straight into the writers' buffer, at most what the entry holds.
    auto dove = scrittori.spazio();
    if (!dove) {
      e.scrittura = dove.errore_da_passare();
      return e;  // the rest of the entry is passed over by the next step of the walk
    }
    const std::size_t chiesti = static_cast<std::size_t>(std::min<std::uint64_t>(dove->size(), resto));
    auto n = tar.leggi_dati(dove->first(chiesti));
    if (!n) {
      // As the walk itself names a stream that fails inside an entry.
      e.archivio = errore("voce_illeggibile", n.errore());
      return e;
    }
    scrittori.scritti(*n);
    resto -= *n;
    avanzamento.bytes += *n;
    if (resto > 0)
      segnala_se_e_ora(avanzamento, "archiviazione", voce.nome, voce.dimensione - resto,
                       bytes_file_totali_per(voce.dimensione));
  }
  if (auto f = scrittori.fine(); !f) e.scrittura = f.errore_da_passare();
  return e;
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

fs::path senza_separatore_finale(fs::path p) {
  p = p.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// What the link made at `link` holds to point at `target`. A relative link
// inside the roots stays relative, to the same place, where the system's
// links can hold one: as it was written when that still leads there (git
// and other tools compare the text), otherwise rewritten. A target written
// with a separator at its end keeps it.
fs::path testo_del_collegamento(const JunctionLetta& j, const fs::path& target, const fs::path& link) {
  fs::path scritto = target;
  if (destinazione_relativa(j) && piattaforma::collegamenti_relativi()) {
    const fs::path registrato = piattaforma::percorso_da_testo(j.destinazione);
    if (senza_separatore_finale(link.parent_path() / registrato) == senza_separatore_finale(target))
      return registrato;
    scritto = target.lexically_relative(link.parent_path());
  }
  const std::string& d = j.destinazione;
  const bool con_separatore = !d.empty() && (d.back() == '/' || d.back() == '\\');
  if (con_separatore && !scritto.empty() && !scritto.filename().empty()) scritto /= "";
  return scritto;
}

// The junctions of the roots that `quali` takes (by slug).
void ricrea_junction(const ManifestoLetto& m, const fs::path& dest, EsitoImport& esito,
                     const std::function<bool(std::string_view)>& quali) {
  // One set of open folders for all: a link's folder is mostly the one of
  // the link before it, or shares its path but for the last steps.
  import::CartelleDiEstrazione cartelle;
  for (const auto& r : m.radici) {
    if (!nome_semplice(r.slug) || !quali(r.slug)) continue;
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
      auto c = cartelle.prepara(dest, *pezzi, pezzi->size() - 1);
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
      const fs::path scritto = testo_del_collegamento(j, *target, link);
      const std::string fatto = testo(link) + " \u2192 " + testo(scritto);
      if (auto a = c->cartella->attributi(nome_link)) {
        // The same link, made by an earlier archive of the chain or an
        // earlier restore, is in place; anything else there is kept.
        std::optional<fs::path> gia;
        if (a->collegamento)
          if (auto d = piattaforma::leggi_collegamento(link)) gia = std::move(*d);
        if (gia == scritto) esito.junction_ricreate.push_back(fatto);
        else fallita("esiste_gia");
        continue;
      }
      if (auto l = c->cartella->crea_collegamento(nome_link, scritto); !l) {
        fallita(l.errore());
        continue;
      }
      esito.junction_ricreate.push_back(fatto);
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
                   bool ripristina_memoria, const ChiaviMemoria& chiavi, Bersaglio& b) {
  const std::size_t s1 = nome.find('/');
  if (s1 == std::string::npos) return Smistamento::salta;
  const std::size_t s2 = nome.find('/', s1 + 1);
  if (s2 == std::string::npos) return Smistamento::salta;
  const std::string_view ramo = std::string_view(nome).substr(0, s1 + 1);  // with its "/"
  std::string secondo = nome.substr(s1 + 1, s2 - s1 - 1);
  const std::string resto = nome.substr(s2 + 1);
  if (secondo.empty() || resto.empty()) return Smistamento::salta;
  if (ramo == PREFISSO_DATI || ramo == PREFISSO_ESTERNI) {
    b.base = &dest;
  } else if (ramo == PREFISSO_MEMORIA && ripristina_memoria) {
    if (!memoria) return Smistamento::salta;
    b.base = &*memoria;
    secondo = std::string(chiavi.nuova(secondo));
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

// Whether a link covers the folder of a branch that its manifest names
// (the second piece of an entry name): one of its roots, one of its memory
// folders, or, in the smart mode that alone carries them, one of its
// external folders. A deletion elsewhere is no deletion of this link's: a
// folder it does not export stays as the earlier links left it.
bool copre(const ManifestoLetto& m, std::string_view ramo, std::string_view cartella) {
  if (ramo == PREFISSO_DATI)
    return std::any_of(m.radici.begin(), m.radici.end(), [&](const RadiceLetta& r) { return r.slug == cartella; });
  const auto tra = [&](const std::vector<CoppiaTesti>& coppie) {
    return std::any_of(coppie.begin(), coppie.end(), [&](const CoppiaTesti& c) { return c.first == cartella; });
  };
  if (ramo == PREFISSO_MEMORIA) return tra(m.memoria);
  if (ramo == PREFISSO_ESTERNI) return m.modo == "intelligente" && tra(m.percorsi_esterni);
  return false;
}

// A deletion recorded by a chain link `m`, applied where its branch was
// restored: the roots and the external folders under the destination (a
// root that the chain replaces in its new folder), the memory under the
// profile, under the key its folder took, when it was restored. Only a regular file of a folder the link
// covers, reached without passing through a link, is removed.
void applica_eliminato(std::string_view voce, const ManifestoLetto& m, const fs::path& dest,
                       const std::optional<fs::path>& memoria, const ChiaviMemoria& chiavi,
                       const import::Sostituzione* sostituzione) {
  std::string_view resto;
  std::string_view ramo;
  const fs::path* base = nullptr;
  const std::pair<std::string_view, const fs::path*> rami[] = {
      {PREFISSO_DATI, &dest}, {PREFISSO_ESTERNI, &dest}, {PREFISSO_MEMORIA, memoria ? &*memoria : nullptr}};
  for (const auto& [r, cartella] : rami) {
    if (cartella && voce.size() > r.size() && voce.compare(0, r.size(), r) == 0) {
      resto = voce.substr(r.size());
      ramo = r;
      base = cartella;
    }
  }
  if (!base) return;
  auto pezzi = componenti_sicuri(resto);
  if (!pezzi || !copre(m, ramo, (*pezzi)[0])) return;
  if (ramo == PREFISSO_DATI && sostituzione && sostituzione->sostituisce((*pezzi)[0])) {
    auto nuova = sostituzione->fatta((*pezzi)[0]);
    if (!nuova) return;  // nothing of that root written yet: nothing to delete
    (*pezzi)[0] = *nuova;
  }
  if (base != &dest) pezzi->front() = std::string(chiavi.nuova(pezzi->front()));
  // Through the handles of the folders on the way, none of them a link.
  auto cartella = import::apri_senza_collegamenti(*base, *pezzi, pezzi->size() - 1);
  if (!cartella) return;
  const fs::path nome = piattaforma::percorso_da_testo(pezzi->back());
  auto a = cartella->attributi(nome);
  if (!a || !a->regolare || a->collegamento) return;
  (void)cartella->rimuovi(nome);
}

}  // namespace

void conta_estratti(ContestoAvanzamento& avanzamento, const std::string& nome) {
  avanzamento.file += 1;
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

  // One read of the archive: its entries are checked and written at once,
  // each file under a temporary name, and put under the final names (with
  // replacement, after the old roots are emptied) only once the whole
  // archive has checked. A check that fails takes everything written away.
  segnala_fase(avanzamento, "controllo");
  // The free space before anything is written: all the new entries need it,
  // as the old content stays while they are written.
  const std::optional<std::uint64_t> libero = import::spazio_libero_per_estrazione(destinazione);
  auto aperto = apri_archivio_anticipato(archivio, password, sessione);
  if (!aperto) return aperto.errore_da_passare();
  const std::uint64_t capienza = capienza_tar(archivio);
  const std::size_t manifesto_massimo = sessione->manifesto_massimo();
  auto tar = std::make_unique<CamminoVoci>(**aperto, capienza);

  // The manifest, the archive's first entry. An archive that holds entries
  // before it (none of this program's) has it looked for first, and the
  // pass starts again from the beginning.
  ManifestoLetto m;
  bool manifesto_passato = false;  // the stream is past the first manifest
  {
    auto primo = tar->prossima();
    if (!primo) return primo.errore_da_passare();
    if (!*primo) return errore("manifesto_mancante");
    if ((*primo)->nome == VOCE_MANIFESTO) {
      auto letto = leggi_manifesto_dalla_voce(*tar, (*primo)->dimensione, capienza, manifesto_massimo);
      if (!letto) return letto.errore_da_passare();
      m = std::move(*letto);
      manifesto_passato = true;
    } else {
      tar.reset();
      aperto->reset();
      auto letto = leggi_manifesto(archivio, password, sessione);
      if (!letto) return letto.errore_da_passare();
      m = std::move(*letto);
      aperto = apri_archivio_anticipato(archivio, password, sessione);
      if (!aperto) return aperto.errore_da_passare();
      tar = std::make_unique<CamminoVoci>(**aperto, capienza);
    }
  }
  std::optional<import::DimensioniIndice> dimensioni;
  if (manifesto_passato) dimensioni.emplace(m.indice);
  const ChiaviMemoria chiavi(m, destinazione);

  // Failures that come after the check are kept until it has ended, in the
  // order the import meets them: the check's own come first.
  std::optional<Errore> prima_di_scrivere;  // the lock, a destination that names no folder
  std::optional<Errore> della_scrittura;    // the first of the writing
  import::CartelleMancanti cartelle_mancanti;
  std::optional<piattaforma::BloccoCartella> blocco;
  if (!opzioni.destinazione_bloccata) {
    cartelle_mancanti.nota(destinazione);
    auto b = blocca_destinazione(destinazione);
    if (b) blocco = std::move(*b);
    else prima_di_scrivere = b.errore_da_passare();
  }
  // Nothing is made for a destination that names no folder.
  if (!prima_di_scrivere && piattaforma::percorso_con_nul(destinazione))
    prima_di_scrivere = errore("cartella_non_creabile", testo(destinazione) + ": " + piattaforma::PERCORSO_CON_NUL);

  std::uint64_t dichiarati = 0;
  for (const auto& v : m.indice) dichiarati += v.bytes;
  // What the index of a full archive declares is what it writes (that of a
  // link of a chain also lists the files left unchanged since its base):
  // one that does not fit has nothing written at all.
  const std::uint64_t da_scrivere_dichiarati = m.catena ? 0 : dichiarati;
  // The progress's totals: what the index declares of the branches written
  // (the memory's only when it is restored). A link of a chain lists the
  // files unchanged since its base too, which it does not hold: how many
  // files it holds is not known before its pass.
  avanzamento.bytes_totali = 0;
  avanzamento.file_totali = 0;
  for (const auto& v : m.indice) {
    const std::string_view nome = v.percorso;
    if (nome.starts_with(PREFISSO_DATI) || nome.starts_with(PREFISSO_ESTERNI) ||
        (ripristina_memoria && nome.starts_with(PREFISSO_MEMORIA))) {
      avanzamento.bytes_totali += v.bytes;
      if (!m.catena) ++avanzamento.file_totali;
    }
  }
  avanzamento.file = 0;
  avanzamento.bytes = 0;

  // The roots replaced: those that a removal could reach, once each. A
  // chain's are those of its first link, for every link.
  import::Provvisori provvisori(destinazione, opzioni.sostituzione);
  import::Sostituzione& sostituzione = provvisori.sostituzione();
  if (sostituisci) {
    std::vector<std::string> radici;
    for (const auto& r : m.radici)
      if (nome_semplice(r.slug) && std::find(radici.begin(), radici.end(), r.slug) == radici.end())
        radici.push_back(r.slug);
    sostituzione.imposta(std::move(radici));
  }
  const std::vector<std::string>& sostituite = sostituzione.radici();

  segnala_fase(avanzamento, "estrazione");
  EsitoImport esito;
  const std::optional<fs::path> memoria = cartella_memoria_assistente();
  // Takes away what the run wrote; the destination is as it was.
  auto annulla = [&](Errore e) -> Risultato<EsitoImport> {
    provvisori.togli();
    if (blocco) blocco->lascia();
    cartelle_mancanti.togli();
    return e;
  };
  std::uint64_t totale = 0;  // the entries' sizes, the manifest's own left out
  Rifiutate rifiutate;
  std::optional<Errore> del_controllo;  // the check's failure, met on the way
  {
    import::ScrittoriFile scrittori;
    bool destinazione_pronta = false;
    fs::path ultimo_genitore;
    std::shared_ptr<const piattaforma::Cartella> ultima_cartella;  // ultimo_genitore's, held open
    import::CartelleDiEstrazione cartelle(provvisori.create());
    std::set<fs::path> ripulite;
    for (std::uint64_t ordine = 0;; ++ordine) {
      auto v = tar->prossima();
      if (!v) {
        del_controllo = v.errore_da_passare();
        break;
      }
      if (!*v) break;
      const strati::VoceTar& voce = **v;
      // A folder is made (empty folders travel so); its name may end in "/".
      const bool e_cartella = voce.tipo == '5';
      std::string nome_cartella;
      if (e_cartella) {
        nome_cartella = voce.nome;
        while (!nome_cartella.empty() && nome_cartella.back() == '/') nome_cartella.pop_back();
      }
      const std::string& nome = e_cartella ? nome_cartella : voce.nome;
      if (nome == VOCE_MANIFESTO) {
        // Only the first is the manifest; every one is passed over.
        if (!manifesto_passato) {
          manifesto_passato = true;
          dimensioni.emplace(m.indice);
        }
        continue;
      }
      if (dimensioni)
        if (auto d = dimensioni->verifica(nome, voce.dimensione); !d) {
          del_controllo = d.errore_da_passare();
          break;
        }
      totale += voce.dimensione;
      // Beyond the free space nothing more is written: the archive is
      // refused once it has checked.
      const bool si_scrive = !prima_di_scrivere && !della_scrittura &&
                             (!libero || std::max(totale, da_scrivere_dichiarati) <= *libero);

      Bersaglio b;
      const Smistamento s = smista(nome, destinazione, memoria, ripristina_memoria, chiavi, b);
      if (s == Smistamento::salta) continue;
      if (s == Smistamento::rifiuta) {
        rifiutate.aggiungi(ordine, nome);
        continue;
      }
      if (!e_cartella && voce.tipo != '0' && voce.tipo != '\0') continue;  // links, devices
      if (!si_scrive) continue;
      // A replaced root's files go into its new folder beside it, where
      // they may take their names at once: the folder takes the root's
      // name only after the check.
      bool in_sostituta = false;
      if (b.base == &destinazione && std::find(sostituite.begin(), sostituite.end(), b.pezzi[0]) != sostituite.end()) {
        if (!destinazione_pronta) {
          std::error_code ec;
          fs::create_directories(destinazione, ec);
          if (ec) {
            della_scrittura = errore("cartella_non_creabile", testo(destinazione) + ": " + ec.message());
            continue;
          }
          destinazione_pronta = true;
        }
        auto nuova = sostituzione.cartella(b.pezzi[0]);
        if (!nuova) {
          della_scrittura = errore("cartella_non_creabile", nuova.errore());
          continue;
        }
        b.pezzi[0] = *nuova;
        in_sostituta = true;
      }
      fs::path bersaglio = import::unisci(*b.base, b.pezzi);
      // The parent folder checked and made for the previous entry needs no
      // second look: this pass writes regular files and folders only, never
      // links. The target itself is looked at by its writer; a folder entry
      // is made here with the folders above it.
      const std::size_t cartelle_sopra = e_cartella ? b.pezzi.size() : b.pezzi.size() - 1;
      fs::path genitore = e_cartella ? std::move(bersaglio) : bersaglio.parent_path();
      if (genitore != ultimo_genitore) {
        if (b.base != &destinazione || !destinazione_pronta) {
          if (b.base != &destinazione) cartelle_mancanti.nota(*b.base);
          std::error_code ec;
          fs::create_directories(*b.base, ec);
          if (ec) {
            della_scrittura = errore("cartella_non_creabile", testo(*b.base) + ": " + ec.message());
            continue;
          }
          if (b.base == &destinazione) destinazione_pronta = true;
        }
        auto c = cartelle.prepara(*b.base, b.pezzi, cartelle_sopra);
        if (!c) {
          della_scrittura = errore("cartella_non_creabile", c.errore());
          continue;
        }
        if (c->collegamento) {
          rifiutate.aggiungi(ordine, nome);
          continue;
        }
        // What a killed import left in a folder this one writes into (one
        // it has just made holds nothing) goes once the files are placed.
        if (ripulite.insert(genitore).second && !c->nuova && !in_sostituta)
          provvisori.da_ripulire(*b.base, b.pezzi, cartelle_sopra);
        ultimo_genitore = std::move(genitore);
        ultima_cartella = c->cartella;
      }
      if (e_cartella) continue;
      // An archive that holds more than its index declares still ends at 100 %.
      avanzamento.bytes_totali = std::max(avanzamento.bytes_totali, avanzamento.bytes + voce.dimensione);
      if (avanzamento.file_totali > 0)
        avanzamento.file_totali = std::max(avanzamento.file_totali, avanzamento.file + 1);
      auto e = estrai_voce(*tar, scrittori, ultima_cartella, piattaforma::percorso_da_testo(b.pezzi.back()), voce,
                           ordine, in_sostituta, avanzamento);
      if (e.archivio) {
        del_controllo = *e.archivio;
        break;
      }
      if (!in_sostituta) provvisori.file(ordine, *b.base, b.pezzi, ultima_cartella);
      if (e.scrittura) {
        della_scrittura = *e.scrittura;
        continue;
      }
      conta_estratti(avanzamento, nome);
      ++esito.file_estratti;
    }
    // The archive's end: the gzip trailer and the encrypted payload's last
    // chunk are part of the check.
    if (!del_controllo)
      if (auto f = (*aperto)->leggi_fino_alla_fine(); !f) del_controllo = errore("voce_illeggibile", f.errore());
    tar.reset();
    aperto->reset();
    // After a failure of the check the file being handed over is left
    // unfinished: the writers drop it as they end.
    if (!del_controllo)
      if (auto a = scrittori.attendi(); !a && !della_scrittura) della_scrittura = a.errore_da_passare();
    scrittori.termina();
    provvisori.temporanei(scrittori.temporanei());
    auto degli_scrittori = scrittori.rifiutati();
    esito.file_estratti -= std::min<std::uint64_t>(esito.file_estratti, degli_scrittori.size());
    rifiutate.metti_in(esito, std::move(degli_scrittori));
  }  // every folder handle of the pass is closed here
  if (del_controllo) return annulla(*del_controllo);
  avanzamento.bytes_totali = totale;

  // The whole archive has checked. Then, in the order of the steps they
  // belong to: the room, the destination, the roots to empty, the writing.
  if (auto spazio = import::spazio_per_estrazione(destinazione, std::max(totale, da_scrivere_dichiarati), libero);
      !spazio)
    return annulla(spazio.errore_da_passare());
  if (prima_di_scrivere) return annulla(*prima_di_scrivere);
  for (const auto& slug : sostituite) {
    // What the removal would refuse, before any root is touched.
    const fs::path cartella = destinazione / piattaforma::percorso_da_testo(slug);
    auto a = piattaforma::attributi(cartella);
    if (a && !a->cartella && !a->collegamento)
      return annulla(errore("non_cancellabile", testo(cartella) + ": non è una cartella"));
  }
  // A replacing import puts nothing in place unless all of it was written:
  // the old roots stay as they are. Otherwise what was written before a
  // failure of the writing is placed, as a plain extraction would have left
  // it.
  if (della_scrittura && !sostituite.empty()) return annulla(*della_scrittura);
  if (auto p = provvisori.posa(); !p) return p.errore_da_passare();
  if (della_scrittura) return *della_scrittura;

  const std::size_t resti = provvisori.ripulisci(temporaneo_abbandonato(m));
  if (resti > 0)
    scrivi_log("info", "importa: tolti " + std::to_string(resti) + " file temporanei di un'importazione interrotta");

  // Links and what is left to do.
  segnala_fase(avanzamento, "collegamenti");
  // Those of roots a chain replaces come once the chain has swapped them.
  ricrea_junction(m, destinazione, esito, [&](std::string_view slug) {
    return provvisori.scambia_in_posa() || !sostituzione.sostituisce(slug);
  });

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
      for (const auto& [registrata, presa] : chiavi.coppie())
        esito.memoria_ripristinata.push_back(registrata == presa ? presa : registrata + " \u2192 " + presa);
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
  const PasswordCatena passwords{password, opz.password_base};
  std::vector<bool> con_base;
  auto anelli = risolvi_catena(archivio, passwords, opz.sessione, &con_base);
  if (!anelli) return anelli.errore_da_passare();
  // One lock for the whole chain: no other import comes between its links.
  // A destination made for it goes again when its first link fails.
  std::optional<piattaforma::BloccoCartella> blocco;
  import::CartelleMancanti mancanti;
  if (!opz.destinazione_bloccata) {
    mancanti.nota(destinazione);
    auto b = blocca_destinazione(destinazione);
    if (!b) {
      mancanti.togli();
      return b.errore_da_passare();
    }
    blocco = std::move(*b);
    opz.destinazione_bloccata = true;
  }

  EsitoImport totale;
  const std::optional<fs::path> memoria = ripristina_memoria ? cartella_memoria_assistente() : std::nullopt;
  // With replacement the roots of the first link get their new content
  // from every link in turn and change only once the last is restored; a
  // failure on the way leaves them as they were.
  std::optional<import::Sostituzione> sostituzione;
  if (sostituisci) opz.sostituzione = &sostituzione.emplace(destinazione);
  auto fallita = [&](std::size_t i, Errore e) -> Risultato<EsitoImport> {
    if (sostituzione) sostituzione->togli();
    if (i == 0) {
      if (blocco) blocco->lascia();
      mancanti.togli();
    }
    return e;
  };
  // The roots of each link, for the junctions of the replaced roots.
  std::vector<ManifestoLetto> radici_degli_anelli;
  for (std::size_t i = 0; i < anelli->size(); ++i) {
    // The starting archive as given (so the key kept from the resolution is
    // found again), every base from the chain's folder.
    const fs::path percorso =
        i + 1 == anelli->size() ? archivio : cartella / piattaforma::percorso_da_testo((*anelli)[i].file);
    ManifestoLetto m;
    // The memory comes from every link in turn: a memory file left unchanged
    // since the base lives only in an earlier link. The root folders to
    // replace are those of the first (full) archive.
    auto e = ripristina_archivio(percorso, con_base[i] ? *passwords.base : password, destinazione, ripristina_memoria,
                                 sostituisci && i == 0, avanzamento, opz, &m);
    // A base's failure names the base: the user chose only the last link.
    if (!e)
      return fallita(i, i + 1 == anelli->size() ? e.errore_da_passare()
                                                : errore("anello_fallito", (*anelli)[i].file + ": " + e.errore()));
    totale.file_estratti += e->file_estratti;
    totale.voci_rifiutate += e->voci_rifiutate;
    for (const auto& n : e->nomi_rifiutati)
      if (totale.nomi_rifiutati.size() < NOMI_RIFIUTATI_MOSTRATI) totale.nomi_rifiutati.push_back(n);
    // A link every archive of the chain records is listed once.
    unisci_senza_doppioni(totale.junction_ricreate, e->junction_ricreate);
    totale.junction_fallite.insert(totale.junction_fallite.end(), e->junction_fallite.begin(),
                                   e->junction_fallite.end());
    unisci_senza_doppioni(totale.memoria_ripristinata, e->memoria_ripristinata);
    totale.da_fare_a_mano = e->da_fare_a_mano;
    totale.radici_ripristinate = e->radici_ripristinate;
    const ChiaviMemoria chiavi(m, destinazione);
    for (const auto& voce : m.eliminati)
      applica_eliminato(voce, m, destinazione, memoria, chiavi, sostituzione ? &*sostituzione : nullptr);
    if (sostituzione) {
      ManifestoLetto r;
      r.radici = std::move(m.radici);
      radici_degli_anelli.push_back(std::move(r));
    }
  }
  if (sostituzione) {
    if (auto s = sostituzione->scambia(); !s) return fallita(anelli->size(), s.errore_da_passare());
    for (const auto& r : radici_degli_anelli) {
      EsitoImport e;
      ricrea_junction(r, destinazione, e, [&](std::string_view slug) { return sostituzione->sostituisce(slug); });
      unisci_senza_doppioni(totale.junction_ricreate, e.junction_ricreate);
      totale.junction_fallite.insert(totale.junction_fallite.end(), e.junction_fallite.begin(),
                                     e.junction_fallite.end());
    }
  }
  totale.anelli = std::move(*anelli);
  // The refusals of every link, not only of the last.
  passo_rifiutate(totale);
  return totale;
}

}  // namespace parvex
