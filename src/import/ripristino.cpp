#include "import/ripristino.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

#include "import/anteprima.h"
#include "archivio/lettore.h"
#include "import/catena.h"
#include "import/estrazione.h"
#include "archivio/manifesto.h"
#include "archivio/nomi.h"
#include "comune/cartelle_cache.h"
#include "import/limiti_estrazione.h"
#include "import/percorsi_sicuri.h"
#include "import/provvisori.h"
#include "import/scrittura_parallela.h"
#include "dipendenze/programmi.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DESTINAZIONE_ILLEGGIBILE = "(destinazione illeggibile)";

std::string testo(const fs::path& p) { return piattaforma::testo_percorso(p); }

// The destination as an absolute path, before anything is judged or
// written against it: a link's target made from it and the result's texts
// name the same folder from wherever they are read.
fs::path assoluta(const fs::path& p) {
  if (p.empty() || piattaforma::percorso_con_nul(p)) return p;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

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

// A link recorded with a target relative to its own folder (a symbolic
// link; junctions always hold an absolute one). A target that begins with a
// separator or a drive is no relative one, whichever system reads it.
bool destinazione_relativa(const JunctionLetta& j) {
  const std::string& d = j.destinazione;
  if (d.empty() || d == DESTINAZIONE_ILLEGGIBILE || d[0] == '/' || d[0] == '\\') return false;
  if (d.size() >= 2 && d[1] == ':') return false;
  return !piattaforma::percorso_da_testo(d).is_absolute();
}

// A junction's path below its root as the manifest records it, with "/"
// for every separator, and its pieces; none when it does not split into
// safe pieces.
struct PercorsoJunction {
  std::string testo;
  std::vector<std::string> pezzi;
};
std::optional<PercorsoJunction> percorso_junction(const JunctionLetta& j) {
  std::string rel = j.percorso;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  auto pezzi = componenti_sicuri(rel);
  if (!pezzi) return std::nullopt;
  return PercorsoJunction{std::move(rel), std::move(*pezzi)};
}

// The places ("{slug}/{path}") of the links the manifest records, which the
// import makes itself.
std::set<std::string, std::less<>> collegamenti_registrati(const ManifestoLetto& m) {
  std::set<std::string, std::less<>> posti;
  for (const auto& r : m.radici) {
    if (!nome_semplice(r.slug)) continue;
    for (const auto& j : r.junction) {
      const auto p = percorso_junction(j);
      if (!p) continue;
      std::string posto = r.slug;
      for (const auto& c : p->pezzi) posto += "/" + c;
      posti.insert(std::move(posto));
    }
  }
  return posti;
}

// Where a junction recorded in the manifest is to point, or the reason it
// is not made. A relative target is first read against the link's own
// folder at the origin (`propria` is the link's root); inside the roots it
// then comes back like an absolute one, below the destination, and the
// links on its way (or the target, when it is a link) must not lead out of
// the destination.
Risultato<fs::path> destinazione_junction(const ManifestoLetto& m, const RadiceLetta& propria, const JunctionLetta& j,
                                          const fs::path& dest,
                                          const std::set<std::string, std::less<>>* registrati = nullptr) {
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
      // A relative target is read through the folders on disk: a link on its
      // way, or the target itself being one (made by this import or already
      // there), is followed, and where it leads must stay below the
      // destination.
      // A link on the way that the archive records (one this import makes,
      // made already or still to make, as a virtual environment's
      // python3 -> python -> /usr/bin/python3) is no hazard: making a link
      // follows nothing, and nothing is ever written through one. Any
      // other link there is the destination's own.
      auto estraneo = [&] {
        if (!registrati) return !import::senza_collegamenti(dest, pezzi, pezzi.size());
        fs::path p = dest;
        std::string posto;
        for (const auto& c : pezzi) {
          p /= piattaforma::percorso_da_testo(c);
          posto += (posto.empty() ? "" : "/") + c;
          auto a = piattaforma::attributi(p);
          if (!a) return false;  // nothing there, so nothing below it either
          if (a->collegamento && !registrati->count(posto)) return true;
        }
        return false;
      };
      auto attraverso_collegamenti = [&](const fs::path& dove) {
        return relativa && estraneo() && !piattaforma::dentro_cartella(dove, dest);
      };
      if (primo == std::string::npos) {
        if (attraverso_collegamenti(cartella)) return errore("collegamento_nel_percorso");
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
      if (attraverso_collegamenti(p)) return errore("collegamento_nel_percorso");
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
  const auto registrati = collegamenti_registrati(m);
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
      auto target = destinazione_junction(m, r, j, dest, &registrati);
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
      if (c->nome_rifiutato) {
        fallita(c->nome_rifiutato->testo);
        continue;
      }
      if (c->non_cartella) {
        fallita("non_cartella");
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
          if (auto d = c->cartella->leggi_collegamento(nome_link)) gia = std::move(*d);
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

// The archive opened for its one read, past its manifest, the archive's
// first entry. An archive that holds entries before it (none of this
// program's) has it looked for first, and the pass starts again from the
// beginning.
struct ArchivioConManifesto {
  import::ArchivioAperto archivio;
  ManifestoLetto m;
  bool manifesto_passato = false;  // the stream is past the first manifest
};

Risultato<ArchivioConManifesto> apri_con_manifesto(const fs::path& archivio, const std::string& password,
                                                   SessioneArchivio* sessione) {
  auto aperto = apri_archivio_anticipato(archivio, password, sessione);
  if (!aperto) return aperto.errore_da_passare();
  const std::uint64_t capienza = capienza_tar(archivio);
  const std::size_t manifesto_massimo = sessione->manifesto_massimo();
  auto tar = std::make_unique<CamminoVoci>(**aperto, capienza);

  ArchivioConManifesto a;
  auto primo = tar->prossima();
  if (!primo) return primo.errore_da_passare();
  if (!*primo) return errore("manifesto_mancante");
  if ((*primo)->nome == VOCE_MANIFESTO) {
    auto letto = leggi_manifesto_dalla_voce(*tar, (*primo)->dimensione, capienza, manifesto_massimo);
    if (!letto) return letto.errore_da_passare();
    a.m = std::move(*letto);
    a.manifesto_passato = true;
  } else {
    tar.reset();
    aperto->reset();
    auto letto = leggi_manifesto(archivio, password, sessione);
    if (!letto) return letto.errore_da_passare();
    a.m = std::move(*letto);
    aperto = apri_archivio_anticipato(archivio, password, sessione);
    if (!aperto) return aperto.errore_da_passare();
    tar = std::make_unique<CamminoVoci>(**aperto, capienza);
  }
  a.archivio.flusso = std::move(*aperto);
  a.archivio.voci = std::move(tar);
  return a;
}

// What the index of a full archive declares is what it writes (that of a
// link of a chain also lists the files left unchanged since its base):
// one that does not fit has nothing written at all.
std::uint64_t da_scrivere_dichiarati(const ManifestoLetto& m) {
  std::uint64_t dichiarati = 0;
  for (const auto& v : m.indice) dichiarati += v.bytes;
  return m.catena ? 0 : dichiarati;
}

// The progress's totals: what the index declares of the branches written
// (the memory's only when it is restored). A link of a chain lists the
// files unchanged since its base too, which it does not hold: how many
// files it holds is not known before its pass.
void azzera_avanzamento(const ManifestoLetto& m, bool ripristina_memoria, ContestoAvanzamento& avanzamento) {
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
}

// The roots replaced: those that a removal could reach, once each.
std::vector<std::string> radici_da_sostituire(const ManifestoLetto& m) {
  std::vector<std::string> radici;
  for (const auto& r : m.radici)
    if (nome_semplice(r.slug) && std::find(radici.begin(), radici.end(), r.slug) == radici.end())
      radici.push_back(r.slug);
  return radici;
}

// A root that is not replaced, whose folder in the destination is a link
// (the user keeps the project elsewhere): nothing is written through a
// link, so the import would restore nothing of it and say it restored it.
// It fails naming the root instead.
Esito radici_non_collegamenti(const fs::path& destinazione, const ManifestoLetto& m,
                              const std::vector<std::string>& sostituite) {
  for (const auto& r : m.radici) {
    if (!nome_semplice(r.slug) || std::find(sostituite.begin(), sostituite.end(), r.slug) != sostituite.end())
      continue;
    const fs::path cartella = destinazione / piattaforma::percorso_da_testo(r.slug);
    if (auto a = piattaforma::attributi(cartella); a && a->collegamento)
      return errore("radice_collegamento", testo(cartella));
  }
  return {};
}

// What the removal of the replaced roots would refuse, before any root is
// touched.
Esito radici_svuotabili(const fs::path& destinazione, const std::vector<std::string>& sostituite) {
  for (const auto& slug : sostituite) {
    const fs::path cartella = destinazione / piattaforma::percorso_da_testo(slug);
    auto a = piattaforma::attributi(cartella);
    if (a && !a->cartella && !a->collegamento)
      return errore("non_cancellabile", testo(cartella) + ": non è una cartella");
  }
  return {};
}

// The destination's lock, its missing folders noted first so that a failure
// takes away those this run makes; a lock that cannot be had is held until
// the archive has checked.
std::optional<piattaforma::BloccoCartella> blocca_e_nota(const fs::path& destinazione,
                                                         import::CartelleMancanti& cartelle_mancanti,
                                                         import::FalliteTrattenute& trattenute) {
  cartelle_mancanti.nota(destinazione);
  auto b = blocca_destinazione(destinazione);
  if (b) return std::move(*b);
  trattenute.prima_di_scrivere(b.errore_da_passare());
  return std::nullopt;
}

// Nothing is made for a destination that names no folder.
Errore destinazione_con_nul(const fs::path& destinazione) {
  return errore("cartella_non_creabile", testo(destinazione) + ": " + piattaforma::PERCORSO_CON_NUL);
}

// The files under their names; those whose name the file system refuses
// join the refused entries.
Esito posa(import::Provvisori& provvisori, EsitoImport& esito) {
  std::vector<std::string> rifiutate_in_posa;
  if (auto p = provvisori.posa(rifiutate_in_posa); !p) return p.errore_da_passare();
  esito.file_estratti -= std::min<std::uint64_t>(esito.file_estratti, rifiutate_in_posa.size());
  esito.voci_rifiutate += rifiutate_in_posa.size();
  for (auto& r : rifiutate_in_posa)
    if (esito.rifiutate.size() < NOMI_RIFIUTATI_MOSTRATI) esito.rifiutate.push_back(std::move(r));
  return {};
}

// What is left to do by hand, the memory folders and the roots restored,
// and the log line of the refused entries.
void completa_esito(const ManifestoLetto& m, const fs::path& archivio, const fs::path& destinazione,
                    bool ripristina_memoria, const std::optional<fs::path>& memoria, const ChiaviMemoria& chiavi,
                    const OpzioniImport& opzioni, EsitoImport& esito) {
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
  esito.cartelle_vecchie = import::Sostituzione::vecchie_in(destinazione);
  if (esito.voci_rifiutate > 0) {
    std::string riga = "importa: " + std::to_string(esito.voci_rifiutate) + " voci rifiutate in " + testo(archivio) +
                       ": " + lista_per_log(esito.rifiutate);
    if (esito.voci_rifiutate > esito.rifiutate.size())
      riga += " e altre " + std::to_string(esito.voci_rifiutate - esito.rifiutate.size());
    scrivi_log("avviso", riga);
    passo_rifiutate(esito);
  }
}

// ---------------------------------------------------------------- what a chain carries

// The place under the destination of an index row of a branch restored
// there ("dati/app/src/x" is "app/src/x"), or none.
std::optional<std::string> posto_della_voce(std::string_view voce) {
  for (const std::string_view ramo : {PREFISSO_DATI, PREFISSO_ESTERNI}) {
    if (!voce.starts_with(ramo)) continue;
    const std::string_view resto = voce.substr(ramo.size());
    if (!componenti_sicuri(resto)) return std::nullopt;
    return std::string(resto);
  }
  return std::nullopt;
}

// Calls `f` with each folder above a place, the nearest first, while it
// answers true.
template <class F>
void per_ogni_cartella_sopra(std::string_view posto, F&& f) {
  for (std::size_t b = posto.rfind('/'); b != std::string_view::npos && b > 0; b = posto.rfind('/', b - 1))
    if (!f(posto.substr(0, b))) return;
}

// What every link of a chain puts under the destination, by place: the
// files of the indexes, the folders above them and the links recorded, each
// with the texts the chain writes there. Something found at one of these
// places that is what the chain puts there is the chain's own: a later link
// (or this restore over an earlier one) may take it away when it stands in
// the way of what that link puts there. Anything else is the user's and
// stays.
struct StatoCatena {
  std::unordered_set<std::string> file, cartelle;
  std::map<std::string, std::set<fs::path>, std::less<>> collegamenti;
  // The places whose kind is not the same in every link (a file in one, a
  // folder or a link in another).
  std::set<std::string, std::less<>> cambiati;
  struct Anello {
    // The folders directly under the destination that the link covers:
    // its roots, and in the smart mode its external folders.
    std::set<std::string, std::less<>> coperte;
    bool con_cache = false;
    std::map<std::string, fs::path, std::less<>> collegamenti;
  };
  std::vector<Anello> anelli;

  void nota(const ManifestoLetto& m, const fs::path& dest) {
    Anello a;
    for (const auto& r : m.radici)
      if (nome_semplice(r.slug)) a.coperte.insert(r.slug);
    if (m.modo == "intelligente")
      for (const auto& [nome, percorso] : m.percorsi_esterni)
        if (nome_semplice(nome)) a.coperte.insert(nome);
    a.con_cache = m.opzioni.includi_cache.value_or(false);
    auto sopra = [&](std::string_view posto) {
      per_ogni_cartella_sopra(posto, [&](std::string_view c) { return cartelle.emplace(std::string(c)).second; });
    };
    for (const auto& v : m.indice) {
      auto posto = posto_della_voce(v.percorso);
      if (!posto) continue;
      sopra(*posto);
      file.insert(std::move(*posto));
    }
    const auto registrati = collegamenti_registrati(m);
    for (const auto& r : m.radici) {
      if (!nome_semplice(r.slug)) continue;
      for (const auto& j : r.junction) {
        auto p = percorso_junction(j);
        if (!p) continue;
        auto target = destinazione_junction(m, r, j, dest, &registrati);
        if (!target) continue;
        p->pezzi.insert(p->pezzi.begin(), r.slug);
        const std::string posto = r.slug + "/" + p->testo;
        fs::path scritto = testo_del_collegamento(j, *target, import::unisci(dest, p->pezzi));
        collegamenti[posto].insert(scritto);
        a.collegamenti[posto] = std::move(scritto);
        sopra(posto);
      }
    }
    anelli.push_back(std::move(a));
  }

  // Once every link is noted.
  void chiudi() {
    for (const auto& f : file)
      if (cartelle.count(f) || collegamenti.count(f)) cambiati.insert(f);
    for (const auto& [c, testi] : collegamenti)
      if (cartelle.count(c)) cambiati.insert(c);
  }

  // Whether the link `nome` of `cartella` (at `posto`) is one the chain
  // made there, read through the folder's handle.
  bool collegamento_suo(std::string_view posto, const piattaforma::Cartella& cartella, const fs::path& nome) const {
    const auto it = collegamenti.find(posto);
    if (it == collegamenti.end()) return false;
    auto t = cartella.leggi_collegamento(nome);
    return t && it->second.count(*t);
  }

  // Whether the folder `nome` of `sopra` (at `posto`) holds only what the
  // chain puts there.
  bool tutto_suo(const piattaforma::Cartella& sopra, const fs::path& nome, const std::string& posto) const {
    struct Livello {
      piattaforma::Cartella cartella;
      std::string posto;
    };
    std::vector<Livello> pila;
    auto c = sopra.sotto(nome);
    if (!c) return false;
    pila.push_back({std::move(*c), posto});
    while (!pila.empty()) {
      Livello l = std::move(pila.back());
      pila.pop_back();
      auto voci = l.cartella.elenca();
      if (!voci) return false;
      for (const auto& v : *voci) {
        const std::string p = l.posto + "/" + testo(v.nome);
        if (v.collegamento) {
          if (!collegamento_suo(p, l.cartella, v.nome)) return false;
        } else if (v.cartella) {
          auto s = l.cartella.sotto(v.nome);
          if (!s) return false;
          pila.push_back({std::move(*s), p});
        } else if (!v.regolare || !file.count(p)) {
          return false;
        }
      }
    }
    return true;
  }
};

enum class Genere { file, cartella, collegamento };

// Removes the folder `nome` of `sopra` with all it holds, each folder
// emptied through its own handle (links removed as links), so that a
// folder swapped for a link meanwhile sends no removal where it leads.
bool rimuovi_cartella_sotto(const piattaforma::Cartella& sopra, const fs::path& nome) {
  {
    auto c = sopra.sotto(nome);
    if (!c) return false;
    auto voci = c->elenca();
    if (!voci) return false;
    for (const auto& v : *voci) {
      const bool ok = v.cartella && !v.collegamento ? rimuovi_cartella_sotto(*c, v.nome) : c->rimuovi(v.nome).ok();
      if (!ok) return false;
    }
  }  // its handle is closed before the folder goes
  return sopra.rimuovi_cartella(nome).ok();
}

bool sotto_cache(const std::vector<std::string>& pezzi) {
  return std::any_of(pezzi.begin() + 1, pezzi.end(), [](const std::string& p) { return e_cartella_cache(p); });
}

// Before link `i` (manifest `m`) is restored: what the chain put at a
// place where this link puts something of another kind is taken away (a
// folder with what the earlier links put in it, a file, a link), and so is
// every link the chain made that this link, covering its place, no longer
// records or records with another target. What is not the chain's stays
// (the link's entry there is then refused). The places of the links taken
// away are added to `tolti`. A replaced root is cleared in its new folder,
// where its links come only once the chain has swapped it.
void sgombera_per_anello(const StatoCatena& s, std::size_t i, const ManifestoLetto& m, const fs::path& dest,
                         const import::Sostituzione* sostituzione, std::set<std::string>& tolti) {
  const StatoCatena::Anello& a = s.anelli[i];
  // The folder under the destination that holds a place's first piece, or
  // none (a replaced root with nothing written yet).
  auto pezzi_di = [&](std::string_view posto) -> std::optional<std::vector<std::string>> {
    auto pezzi = componenti_sicuri(posto);
    if (!pezzi || pezzi->size() < 2 || !a.coperte.count((*pezzi)[0])) return std::nullopt;
    if (sostituzione && sostituzione->sostituisce((*pezzi)[0])) {
      auto nuova = sostituzione->fatta((*pezzi)[0]);
      if (!nuova) return std::nullopt;
      (*pezzi)[0] = *nuova;
    }
    return pezzi;
  };

  if (!s.cambiati.empty()) {
    // What this link puts at each of those places.
    std::map<std::string, Genere, std::less<>> generi;
    auto cartelle_sopra = [&](std::string_view posto) {
      per_ogni_cartella_sopra(posto, [&](std::string_view c) {
        if (s.cambiati.count(c)) generi.emplace(std::string(c), Genere::cartella);
        return true;
      });
    };
    for (const auto& v : m.indice) {
      auto posto = posto_della_voce(v.percorso);
      if (!posto) continue;
      cartelle_sopra(*posto);
      if (s.cambiati.count(*posto)) generi[*posto] = Genere::file;
    }
    for (const auto& [posto, scritto] : a.collegamenti) {
      cartelle_sopra(posto);
      if (s.cambiati.count(posto)) generi[posto] = Genere::collegamento;
    }
    // A folder before what lies in it.
    for (const auto& [posto, genere] : generi) {
      auto pezzi = pezzi_di(posto);
      if (!pezzi) continue;
      auto cartella = import::apri_senza_collegamenti(dest, *pezzi, pezzi->size() - 1);
      if (!cartella) continue;
      const fs::path nome = piattaforma::percorso_da_testo(pezzi->back());
      auto at = cartella->attributi(nome);
      if (!at) continue;
      if (at->collegamento) {
        if (genere == Genere::collegamento) continue;  // its target is looked at below
        if (s.collegamento_suo(posto, *cartella, nome) && cartella->rimuovi(nome)) tolti.insert(posto);
      } else if (at->cartella) {
        if (genere == Genere::cartella) continue;
        if (s.tutto_suo(*cartella, nome, posto)) (void)rimuovi_cartella_sotto(*cartella, nome);
      } else if (genere != Genere::file && at->regolare && s.file.count(posto)) {
        (void)cartella->rimuovi(nome);
      }
    }
  }

  // The chain's links this link no longer records as they are. One below
  // a build cache that the link does not carry, and does not record, is
  // not known to be gone.
  for (const auto& [posto, testi] : s.collegamenti) {
    auto pezzi = componenti_sicuri(posto);
    if (!pezzi || !a.coperte.count((*pezzi)[0])) continue;
    if (sostituzione && sostituzione->sostituisce((*pezzi)[0])) continue;
    const auto proprio = a.collegamenti.find(posto);
    if (proprio == a.collegamenti.end() && !a.con_cache && sotto_cache(*pezzi)) continue;
    auto cartella = import::apri_senza_collegamenti(dest, *pezzi, pezzi->size() - 1);
    if (!cartella) continue;
    const fs::path nome = piattaforma::percorso_da_testo(pezzi->back());
    auto at = cartella->attributi(nome);
    if (!at || !at->collegamento) continue;
    auto t = cartella->leggi_collegamento(nome);
    if (!t || !testi.count(*t)) continue;
    if (proprio != a.collegamenti.end() && proprio->second == *t) continue;
    if (cartella->rimuovi(nome)) tolti.insert(posto);
  }
}

// The result's lines of the links at `link` ("{link} → {target}" and
// "{link}: {reason}") taken away.
void togli_righe_collegamento(EsitoImport& e, const std::string& link) {
  auto di = [&](const std::string& riga) {
    return riga.rfind(link + " \u2192 ", 0) == 0 || riga.rfind(link + ": ", 0) == 0;
  };
  e.junction_ricreate.erase(std::remove_if(e.junction_ricreate.begin(), e.junction_ricreate.end(), di),
                            e.junction_ricreate.end());
  e.junction_fallite.erase(std::remove_if(e.junction_fallite.begin(), e.junction_fallite.end(), di),
                           e.junction_fallite.end());
}

// A link made by a later archive of the chain replaces what the result
// said of its place before.
void unisci_collegamenti(EsitoImport& totale, const EsitoImport& e) {
  for (const auto& riga : e.junction_ricreate) {
    const auto freccia = riga.find(" \u2192 ");
    if (freccia != std::string::npos) togli_righe_collegamento(totale, riga.substr(0, freccia));
    totale.junction_ricreate.push_back(riga);
  }
  totale.junction_fallite.insert(totale.junction_fallite.end(), e.junction_fallite.begin(), e.junction_fallite.end());
}

}  // namespace

Risultato<EsitoImport> ripristina_archivio(const fs::path& archivio, const std::string& password,
                                           const fs::path& destinazione_data, const RichiestaImport& richiesta,
                                           ContestoAvanzamento& avanzamento, const OpzioniImport& opzioni,
                                           ManifestoLetto* manifesto_letto) {
  const fs::path destinazione = assoluta(destinazione_data);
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
  auto aperto = apri_con_manifesto(archivio, password, sessione);
  if (!aperto) return aperto.errore_da_passare();
  const ManifestoLetto& m = aperto->m;
  const ChiaviMemoria chiavi(m, destinazione);

  // Failures that come after the check are kept until it has ended.
  import::FalliteTrattenute trattenute;
  import::CartelleMancanti cartelle_mancanti;
  std::optional<piattaforma::BloccoCartella> blocco;
  if (!opzioni.destinazione_bloccata) blocco = blocca_e_nota(destinazione, cartelle_mancanti, trattenute);
  if (piattaforma::percorso_con_nul(destinazione)) trattenute.prima_di_scrivere(destinazione_con_nul(destinazione));
  const std::uint64_t da_scrivere = da_scrivere_dichiarati(m);
  azzera_avanzamento(m, richiesta.ripristina_memoria, avanzamento);

  // A chain's replaced roots are those of its first link, for every link.
  import::Provvisori provvisori(destinazione, opzioni.sostituzione);
  if (richiesta.sostituisci) provvisori.sostituzione().imposta(radici_da_sostituire(m));
  const std::vector<std::string>& sostituite = provvisori.sostituzione().radici();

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
  {
    import::Estrazione estrazione({.m = m,
                                   .destinazione = destinazione,
                                   .memoria = memoria,
                                   .ripristina_memoria = richiesta.ripristina_memoria,
                                   .chiavi = chiavi,
                                   .libero = libero,
                                   .da_scrivere_dichiarati = da_scrivere,
                                   .provvisori = provvisori,
                                   .cartelle_mancanti = cartelle_mancanti,
                                   .esito = esito,
                                   .avanzamento = avanzamento},
                                  std::move(aperto->archivio), aperto->manifesto_passato, std::move(trattenute));
    // One call per entry, to the archive's end or the check's failure.
    while (estrazione.voce()) {
    }
    trattenute = estrazione.fine();
    totale = estrazione.totale();
  }  // every folder handle of the pass is closed here

  // The whole archive has checked. Then, in the order of the steps they
  // belong to: the room, the destination, the roots to empty, the writing.
  // A replacing import puts nothing in place unless all of it was written:
  // the old roots stay as they are. Otherwise what was written before a
  // failure of the writing is placed, as a plain extraction would have left
  // it.
  if (auto rifiuto = trattenute.prima_della_posa(
          [&] { return import::spazio_per_estrazione(destinazione, std::max(totale, da_scrivere), libero); },
          [&]() -> Esito {
            PARVEX_PROPAGA(radici_non_collegamenti(destinazione, m, sostituite));
            return radici_svuotabili(destinazione, sostituite);
          },
          !sostituite.empty()))
    return annulla(*rifiuto);
  if (auto p = posa(provvisori, esito); !p) return p.errore_da_passare();
  if (trattenute.scrittura()) return *trattenute.scrittura();

  const std::size_t resti = provvisori.ripulisci(temporaneo_abbandonato(m));
  if (resti > 0)
    scrivi_log("info", "importa: tolti " + std::to_string(resti) + " file temporanei di un'importazione interrotta");

  // Links and what is left to do.
  segnala_fase(avanzamento, "collegamenti");
  // Those of roots a chain replaces come once the chain has swapped them.
  ricrea_junction(m, destinazione, esito, [&](std::string_view slug) {
    return provvisori.scambia_in_posa() || !provvisori.sostituzione().sostituisce(slug);
  });
  completa_esito(m, archivio, destinazione, richiesta.ripristina_memoria, memoria, chiavi, opzioni, esito);
  if (manifesto_letto) *manifesto_letto = m;
  return esito;
}

Risultato<EsitoImport> ripristina_catena(const fs::path& archivio, const std::string& password,
                                         const fs::path& destinazione_data, const RichiestaImport& richiesta,
                                         ContestoAvanzamento& avanzamento, const OpzioniImport& opzioni) {
  const fs::path destinazione = assoluta(destinazione_data);
  SessioneArchivio sessione_propria;
  OpzioniImport opz = opzioni;
  if (!opz.sessione) opz.sessione = &sessione_propria;

  const fs::path cartella = cartella_catena(archivio);
  const PasswordCatena passwords{password, opz.password_base};
  std::vector<bool> con_base;
  auto anelli = risolvi_catena(archivio, passwords, opz.sessione, &con_base);
  if (!anelli) return anelli.errore_da_passare();
  // The starting archive as given (so the key kept from the resolution is
  // found again), every base from the chain's folder.
  auto percorso_anello = [&](std::size_t i) {
    return i + 1 == anelli->size() ? archivio : cartella / piattaforma::percorso_da_testo((*anelli)[i].file);
  };
  auto password_anello = [&](std::size_t i) -> const std::string& { return con_base[i] ? *passwords.base : password; };
  // A base's failure names the base: the user chose only the last link.
  auto errore_anello = [&](std::size_t i, const Errore& e) {
    return i + 1 == anelli->size() ? e : errore("anello_fallito", (*anelli)[i].file + ": " + e.testo);
  };
  // What the whole chain puts under the destination, before any of it is
  // restored: what a link takes away to make room is only ever that.
  StatoCatena stato;
  for (std::size_t i = 0; i < anelli->size(); ++i) {
    auto m = leggi_manifesto(percorso_anello(i), password_anello(i), opz.sessione);
    if (!m) return errore_anello(i, m.errore_da_passare());
    stato.nota(*m, destinazione);
  }
  stato.chiudi();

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
  const std::optional<fs::path> memoria = richiesta.ripristina_memoria ? cartella_memoria_assistente() : std::nullopt;
  // With replacement the roots of every link (a root a later link added
  // too) get their new content from every link in turn and change only once
  // the last is restored; a failure on the way leaves them as they were.
  std::optional<import::Sostituzione> sostituzione;
  if (richiesta.sostituisci) {
    std::vector<std::string> radici;
    for (const auto& a : *anelli)
      for (const auto& slug : a.radici)
        if (nome_semplice(slug) && std::find(radici.begin(), radici.end(), slug) == radici.end())
          radici.push_back(slug);
    opz.sostituzione = &sostituzione.emplace(destinazione);
    sostituzione->imposta(std::move(radici));
  }
  auto fallita = [&](std::size_t i, Errore e) -> Risultato<EsitoImport> {
    if (sostituzione) sostituzione->togli();
    if (i == 0) {
      if (blocco) blocco->lascia();
      mancanti.togli();
    }
    return e;
  };
  // The roots of the replaced folders, each as the last link that covers
  // it records it, for their junctions once the chain has swapped them.
  ManifestoLetto radici_finali;
  for (std::size_t i = 0; i < anelli->size(); ++i) {
    const fs::path percorso = percorso_anello(i);
    // What stands in the way of this link's files and links, where the
    // chain put it.
    {
      ManifestoLetto prima;
      if (!stato.cambiati.empty()) {
        auto letto = leggi_manifesto(percorso, password_anello(i), opz.sessione);
        if (!letto) return fallita(i, errore_anello(i, letto.errore_da_passare()));
        prima = std::move(*letto);
      }
      std::set<std::string> tolti;
      sgombera_per_anello(stato, i, prima, destinazione, sostituzione ? &*sostituzione : nullptr, tolti);
      for (const auto& posto : tolti)
        if (auto pezzi = componenti_sicuri(posto)) togli_righe_collegamento(totale, testo(import::unisci(destinazione, *pezzi)));
    }
    ManifestoLetto m;
    // The memory comes from every link in turn: a memory file left unchanged
    // since the base lives only in an earlier link. The root folders to
    // replace are the chain's, set above.
    auto e = ripristina_archivio(percorso, password_anello(i), destinazione,
                                 {.ripristina_memoria = richiesta.ripristina_memoria, .sostituisci = false},
                                 avanzamento, opz, &m);
    if (!e) return fallita(i, errore_anello(i, e.errore_da_passare()));
    totale.file_estratti += e->file_estratti;
    totale.voci_rifiutate += e->voci_rifiutate;
    for (const auto& n : e->rifiutate)
      if (totale.rifiutate.size() < NOMI_RIFIUTATI_MOSTRATI) totale.rifiutate.push_back(n);
    // A link every archive of the chain records is listed once, as the
    // last of them made it.
    unisci_collegamenti(totale, *e);
    unisci_senza_doppioni(totale.memoria_ripristinata, e->memoria_ripristinata);
    totale.da_fare_a_mano = e->da_fare_a_mano;
    totale.radici_ripristinate = e->radici_ripristinate;
    const ChiaviMemoria chiavi(m, destinazione);
    // Where letter case does not count, a file renamed in case alone is
    // listed as gone under its old spelling while its new one is in the
    // index: that deletion would remove the file itself.
    std::unordered_set<std::string> presenti_piegati;
    if (piattaforma::nomi_senza_maiuscole() && !m.eliminati.empty())
      for (const auto& v : m.indice) presenti_piegati.insert(piattaforma::piega_maiuscole(v.percorso));
    for (const auto& voce : m.eliminati) {
      if (!presenti_piegati.empty() && presenti_piegati.count(piattaforma::piega_maiuscole(voce))) continue;
      applica_eliminato(voce, m, destinazione, memoria, chiavi, sostituzione ? &*sostituzione : nullptr);
    }
    if (sostituzione) {
      for (auto& r : m.radici) {
        auto gia = std::find_if(radici_finali.radici.begin(), radici_finali.radici.end(),
                                [&](const RadiceLetta& f) { return f.slug == r.slug; });
        if (gia != radici_finali.radici.end()) *gia = std::move(r);
        else radici_finali.radici.push_back(std::move(r));
      }
    }
  }
  if (sostituzione) {
    if (auto s = sostituzione->scambia(); !s) return fallita(anelli->size(), s.errore_da_passare());
    EsitoImport e;
    ricrea_junction(radici_finali, destinazione, e, [&](std::string_view slug) { return sostituzione->sostituisce(slug); });
    unisci_collegamenti(totale, e);
  }
  totale.anelli = std::move(*anelli);
  // Once the chain's roots are swapped, what stands aside in the end.
  totale.cartelle_vecchie = import::Sostituzione::vecchie_in(destinazione);
  // The refusals of every link, not only of the last.
  passo_rifiutate(totale);
  return totale;
}

}  // namespace parvex::import
