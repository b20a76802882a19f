// The mirror run: copies what is new or changed, then deletes what is gone.

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "import/percorsi_sicuri.h"
#include "piattaforma/memoria.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"

namespace parvex::specchio {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace interno;

namespace {

enum class Via { intera, a_blocchi, cifrata };

constexpr std::size_t FILE_PER_GRUPPO = 32;

// A file not tried because a folder above it could not be made; the folder
// is the failure, listed once.
constexpr std::string_view NON_TENTATO = "cartella_non_creata";

struct Lavoro {
  const std::string* chiave;
  const VoceSpecchio* voce;
  fs::path relativo;  // below the destination: subfolder, then the copy's path
  Via via;
};

struct Corsa {
  fs::path destinazione;
  bool elimina, cifra;
  const std::string& password;
  ContestoAvanzamento& ctx;
  EsitoSpecchio esito;
  CartelleSicure cartelle;
  std::mutex cartelle_m;
  MemoriaDerivazioni memoria;
  std::uint64_t bytes_confermati = 0;  // the reporter's bytes from finished jobs
  std::vector<std::string> cartelle_fallite;  // "{folder}: {reason}", under cartelle_m
  std::unordered_set<std::string_view> sgomberate;  // copy keys cleared for a changed kind

  // False when stopped.
  bool radice(const fs::path& radice, const PianoRadice& piano);
  bool copia(const fs::path& radice, const std::string& nome, const PianoRadice& piano);
  void elimina_mancanti(const std::string& nome, const PianoRadice& piano);
  void sgombera(const std::string& nome, const PianoRadice& piano);
  void togli_provvisori(const PianoRadice& piano);
};

bool Corsa::radice(const fs::path& radice, const PianoRadice& piano) {
  const std::string nome = nome_sottocartella(radice);
  esito.cartelle.push_back(pf::testo_percorso(piano.sotto));
  if (fermato_richiesto()) return false;
  // Folders that could not be listed: what lies below them is left as it is.
  esito.falliti.insert(esito.falliti.end(), piano.illeggibili.begin(), piano.illeggibili.end());
  // Files left out for their names, each with its reason.
  esito.falliti.insert(esito.falliti.end(), piano.rifiutati.begin(), piano.rifiutati.end());
  togli_provvisori(piano);
  if (elimina) sgombera(nome, piano);
  if (!copia(radice, nome, piano)) return false;
  if (elimina) elimina_mancanti(nome, piano);
  return true;
}

// The temporary files of earlier runs that were stopped or killed mid-copy.
// Those of this process are its own copies in progress and stay, and so
// does one that a live run has locked since the listing.
void Corsa::togli_provvisori(const PianoRadice& piano) {
  for (const auto& p : piano.provvisori) {
    if (provvisorio_di_questo_processo(pf::testo_percorso(p.filename()))) continue;
    const fs::path relativo = p.lexically_relative(destinazione);
    if (relativo.empty()) continue;
    auto posto = cartelle.verifica_genitori(relativo);
    if (!posto || !posto->cartella) continue;
    (void)posto->cartella->rimuovi_se_abbandonato(posto->nome);  // passed over when it fails: it is no file of the mirror
  }
}

bool Corsa::copia(const fs::path& radice, const std::string& nome, const PianoRadice& piano) {
  std::vector<Lavoro> lavori;
  lavori.reserve(piano.da_copiare.size());
  const fs::path nome_p = pf::percorso_da_testo(nome);
  for (const auto* coppia : piano.da_copiare) {
    const auto& [chiave, voce] = *coppia;
    fs::path rel = sotto_a(nome_p, voce.nativo);
    if (cifra) rel += std::string(SUFFISSO_AGE);
    const Via via = cifra ? Via::cifrata : (voce.bytes >= SOGLIA_BYTES_FILE ? Via::a_blocchi : Via::intera);
    lavori.push_back(Lavoro{&chiave, &voce, std::move(rel), via});
  }
  const Elenco& sorgente = piano.sorgente;
  // With the stop flag already set the first key would have stopped the run.
  if (!sorgente.empty() && fermato_richiesto()) return false;

  // Plain copies go to the workers in runs of neighbouring keys, which
  // mostly share a folder: workers then seldom create files in the same
  // folder at once, where they would wait on each other. An encrypted copy
  // costs a whole derivation, so those go one by one to keep the pool even.
  const std::size_t per_gruppo = cifra ? 1 : FILE_PER_GRUPPO;
  std::vector<std::vector<std::size_t>> gruppi;
  for (std::size_t i = 0; i < lavori.size(); ++i) {
    if (i % per_gruppo == 0) gruppi.emplace_back();
    gruppi.back().push_back(i);
  }
  bool fermata = false;

  auto esegui = [&](std::size_t i, Sorveglianza& s) -> EsitoLavoro {
    const Lavoro& l = lavori[i];
    Posto a;
    {
      std::lock_guard<std::mutex> lk(cartelle_m);
      auto p = cartelle.prepara_genitori(l.relativo);
      if (!p) {
        const std::string& e = p.errore();
        if (e.rfind("cartella_non_creabile", 0) == 0) cartelle_fallite.push_back(p.dettaglio_errore());
        else if (e.rfind(NON_TENTATO, 0) != 0) return EsitoLavoro{Stato::fallito, 0, e};
        return EsitoLavoro{Stato::fallito, 0, std::string(NON_TENTATO)};
      }
      a = std::move(*p);
    }
    const fs::path da = sotto_a(radice, l.voce->nativo);
    switch (l.via) {
      case Via::intera: return copia_intera(da, a, l.voce->modificato);
      case Via::a_blocchi: return copia_a_blocchi(da, a, l.voce->modificato, s);
      case Via::cifrata: return copia_cifrata(da, a, l.voce->modificato, password, memoria);
    }
    return EsitoLavoro{Stato::fallito, 0, "via_sconosciuta"};
  };

  auto in_corso = [&](const std::vector<Sorveglianza>& sorveglianze, const Lavoro** grande,
                      std::uint64_t* bytes_grande) {
    std::uint64_t somma = 0;
    for (const auto& s : sorveglianze) {
      const std::size_t i = s.indice.load();
      if (i == NESSUN_LAVORO || lavori[i].via != Via::a_blocchi) continue;
      const std::uint64_t b = s.bytes_file.load();
      somma += b;
      if (grande && !*grande) {
        *grande = &lavori[i];
        *bytes_grande = b;
      }
    }
    return somma;
  };
  const std::vector<Sorveglianza>* viste = nullptr;

  auto raccogli = [&](std::size_t i, const EsitoLavoro& e) {
    const Lavoro& l = lavori[i];
    switch (e.stato) {
      case Stato::fatto:
        ++esito.copiati;
        esito.bytes_scritti += e.bytes;
        ++ctx.file;
        bytes_confermati += l.via == Via::a_blocchi ? e.bytes : l.voce->bytes;
        ctx.bytes = bytes_confermati + (viste ? in_corso(*viste, nullptr, nullptr) : 0);
        segnala_se_e_ora(ctx, "archiviazione", *l.chiave);
        break;
      case Stato::fallito:
        if (e.errore == NON_TENTATO) break;  // its folder is listed instead
        esito.falliti.push_back(testo_sotto(radice, *l.chiave) + ": " + e.errore);
        break;
      case Stato::fermato:
        fermata = true;
        break;
    }
  };

  auto attesa = [&](const std::vector<Sorveglianza>& sorveglianze) {
    viste = &sorveglianze;
    const Lavoro* grande = nullptr;
    std::uint64_t bytes_grande = 0;
    ctx.bytes = bytes_confermati + in_corso(sorveglianze, &grande, &bytes_grande);
    if (grande)
      segnala_se_e_ora(ctx, "archiviazione", *grande->chiave, bytes_grande, bytes_file_totali_per(grande->voce->bytes));
  };

  esegui_in_parallelo(gruppi, true, esegui, raccogli, attesa);
  ctx.bytes = bytes_confermati;
  // The folders that could not be made, each once, in a fixed order.
  std::sort(cartelle_fallite.begin(), cartelle_fallite.end());
  esito.falliti.insert(esito.falliti.end(), cartelle_fallite.begin(), cartelle_fallite.end());
  cartelle_fallite.clear();
  return !fermata && !fermato_richiesto();
}

// A name whose kind changed in the root (a folder now a file, a file now a
// folder): the copy of what it was stands in the way of the copy of what
// it is, and goes first, within this root's folder only. A file of the copy
// where a folder must now be is a copy of a file gone from the root; a
// folder of the copy where a file must now be is cleared only when every
// file listed in it is a copy of a file gone. What is cleared counts as
// deleted; the deletion pass then finds it gone.
void Corsa::sgombera(const std::string& nome, const PianoRadice& piano) {
  sgomberate.clear();
  std::unordered_set<std::string_view> via;  // destination keys of files gone
  for (const auto* coppia : piano.da_eliminare) via.insert(coppia->first);
  const fs::path nome_p = pf::percorso_da_testo(nome);
  auto togli = [&](const std::string& chiave, const fs::path::string_type& nativo, bool cartella) {
    const std::string testo = testo_sotto(piano.sotto, chiave);
    auto v = cartelle.verifica_genitori(sotto_a(nome_p, nativo));
    if (!v || !v->cartella) return;  // the deletion pass reports its folder
    auto a = v->cartella->attributi(v->nome);
    if (!a || a->collegamento || a->cartella != cartella) return;
    std::uint64_t tolti = 0;
    Esito e = cartella ? import::rimuovi_albero(*v->cartella, v->nome, &tolti) : v->cartella->rimuovi(v->nome);
    if (!cartella && e) tolti = 1;
    esito.eliminati += tolti;
    if (!e) esito.falliti.push_back(testo + ": " + e.dettaglio_errore());
  };
  for (const auto* coppia : piano.da_copiare) {
    const auto& [chiave, voce] = *coppia;
    const std::string destinazione = cifra ? chiave + std::string(SUFFISSO_AGE) : chiave;
    fs::path::string_type nativo = voce.nativo;
    if (cifra) nativo += fs::path(std::string(SUFFISSO_AGE)).native();
    // A file of the copy at a folder on the way.
    for (auto barra = destinazione.find('/'); barra != std::string::npos; barra = destinazione.find('/', barra + 1)) {
      const std::string sopra = destinazione.substr(0, barra);
      if (!via.count(sopra)) continue;
      const auto it = piano.copia.find(sopra);
      if (it == piano.copia.end()) continue;
      togli(sopra, it->second.nativo, false);
      via.erase(it->first);
      sgomberate.insert(it->first);
    }
    // A folder of the copy at the file's own name.
    if (piano.copia.count(destinazione)) continue;
    const std::string dentro = destinazione + "/";
    bool tutto_via = true;
    for (auto it = piano.copia.lower_bound(dentro); it != piano.copia.end() && it->first.starts_with(dentro); ++it)
      if (!via.count(it->first)) tutto_via = false;
    if (!tutto_via) continue;
    togli(destinazione, nativo, true);
    for (auto it = piano.copia.lower_bound(dentro); it != piano.copia.end() && it->first.starts_with(dentro); ++it)
      sgomberate.insert(it->first);
  }
}

void Corsa::elimina_mancanti(const std::string& nome, const PianoRadice& piano) {
  const fs::path nome_p = pf::percorso_da_testo(nome);
  for (const auto* coppia : piano.da_eliminare) {
    const auto& [chiave, voce] = *coppia;
    if (sgomberate.count(chiave)) continue;  // gone before the copies, and counted
    const std::string testo = testo_sotto(piano.sotto, chiave);
    auto v = cartelle.verifica_genitori(sotto_a(nome_p, voce.nativo));
    if (!v) {
      esito.falliti.push_back(testo + ": " + v.errore());
      continue;
    }
    if (!v->cartella) continue;  // its folder is gone: so is the file
    // Through the folder's handle: a file, a link as itself, or an empty
    // folder, as the standard removal would.
    auto a = v->cartella->attributi(v->nome);
    if (!a) continue;  // gone meanwhile
    auto tolto = a->cartella && !a->collegamento ? v->cartella->rimuovi_cartella(v->nome) : v->cartella->rimuovi(v->nome);
    if (!tolto) {
      esito.falliti.push_back(testo + ": " + tolto.dettaglio_errore());
      continue;
    }
    ++esito.eliminati;
  }
}

}  // namespace

Risultato<EsitoSpecchio> esegui_specchio(const std::vector<fs::path>& radici, const std::string& destinazione,
                                         bool con_cache, bool elimina, const std::string& password,
                                         ContestoAvanzamento& ctx) {
  PARVEX_PROPAGA(verifica_corsa(radici, destinazione));
  const fs::path dest = pf::percorso_da_testo(destinazione);
  if (pf::percorso_con_nul(dest)) return errore("destinazione_non_scrivibile", pf::PERCORSO_CON_NUL);
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return errore("destinazione_non_scrivibile", ec.message());
  if (!e_cartella(dest)) return errore("destinazione_non_scrivibile", std::make_error_code(std::errc::not_a_directory).message());

  const bool cifra = !password.empty();
  // The plan's listings are the ones copied from: each tree is walked once.
  const Piano piano = pianifica(radici, destinazione, con_cache, cifra, ctx, true);
  if (piano.anteprima.fermata) {
    EsitoSpecchio fermo;
    fermo.fermato = true;
    return fermo;
  }
  ctx.bytes_totali = piano.anteprima.bytes_da_scrivere;
  ctx.file_totali = piano.anteprima.nuovi + piano.anteprima.aggiornati;
  ctx.file = 0;
  ctx.bytes = 0;
  segnala_fase(ctx, "archiviazione");

  Corsa corsa{dest, elimina, cifra, password, ctx, {}, CartelleSicure(dest), {},
              MemoriaDerivazioni(cifra ? pf::memoria_disponibile() : std::nullopt), 0, {}, {}};
  for (const auto& p : piano.radici) {
    if (!corsa.radice(radici[p.radice], p)) {
      corsa.esito.fermato = true;
      segnala_fase(ctx, "chiusura");
      return std::move(corsa.esito);
    }
  }
  segnala_fase(ctx, "chiusura");
  return std::move(corsa.esito);
}

}  // namespace parvex::specchio
