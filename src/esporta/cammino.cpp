#include "esporta/cammino.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "analisi/collegamenti.h"
#include "analisi/rapporto.h"
#include "comune/fili.h"
#include "comune/su_piu_thread.h"
#include "piattaforma/cartella_sicura.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"
#include "strati/lettura_anticipata.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

bool escluso(std::string_view relativo, const std::vector<std::string>& esclusioni) {
  for (const auto& e : esclusioni) {
    if (relativo == e) return true;
    if (relativo.size() > e.size() && relativo.compare(0, e.size(), e) == 0 && relativo[e.size()] == '/')
      return true;
  }
  return false;
}

// One listed folder of the walk: its covered files in listing order and
// its subfolders still to walk.
struct Cartella {
  fs::path percorso;
  std::string relativo;  // "" for the walked folder itself
  std::uint64_t modificato = 0;  // as its parent's listing gave it
  // Its name in its parent, and the parent's handle until it is opened
  // below it (none for the walked folder, opened by its path).
  fs::path nome;
  std::shared_ptr<const pf::Cartella> genitore;
  std::size_t indice_genitore = 0;
  // Its covered files in listing order: their own names one after the
  // other in `nomi_file`, each row with where its name ends there.
  struct Trovato {
    std::uint64_t bytes = 0;
    std::uint64_t modificato = 0;
    std::uint32_t fine_nome = 0;
    bool invariato = false;
    bool da_guardare = false;
  };
  std::vector<Trovato> file;
  std::string nomi_file;
  std::vector<std::size_t> sottocartelle;  // indexes into the walk's folders, listing order
  std::uint64_t saltati = 0;
  std::optional<std::string> non_leggibile;  // why it could not be listed
  std::vector<NomeNonValido> non_validi;  // what is left out for its name
  std::vector<Junction> collegamenti;
  bool vuota = false;  // listed, and nothing in it is carried
};

struct Sottocartella {
  fs::path percorso;
  std::string relativo;
  std::uint64_t modificato = 0;
  fs::path nome;
};

// A link met by the walk as the manifest records it: its target as the
// system stores it, judged against the roots as the analysis judges it (a
// relative target read from the link's own folder).
Junction collegamento(const pf::Cartella& cartella, const fs::path& nome, std::string relativo,
                      const std::vector<fs::path>& radici) {
  Junction j;
  j.percorso = std::move(relativo);
  auto dest = cartella.leggi_collegamento(nome);
  j.destinazione = dest ? analisi::testo_destinazione(*dest) : analisi::DESTINAZIONE_ILLEGGIBILE;
  j.destinazione_interna =
      dest && analisi::destinazione_interna(
                  dest->is_absolute() ? *dest : (cartella.percorso() / *dest).lexically_normal(), radici);
  return j;
}

// Lists one folder, applying every rule of what is covered (they live here
// once): its files go into `corrente`, the subfolders to walk into `trovate`,
// which are opened below `aperta`, this folder's handle. Each folder is
// opened below its parent's, so that no path of the walk's is ever given
// whole to the system: depth alone leaves nothing out.
// `nomi_propri` are the file names of `c.propri`, the one part of them that
// an entry's own name is compared with first.
void elenca_una(const Cammino& c, const std::vector<fs::path>& nomi_propri, Cartella& corrente,
                std::vector<Sottocartella>& trovate, std::shared_ptr<const pf::Cartella>& aperta) {
  auto maniglia =
      corrente.genitore ? corrente.genitore->sotto(corrente.nome) : pf::Cartella::apri_per_elenco(corrente.percorso);
  corrente.genitore.reset();
  if (!maniglia) {
    corrente.non_leggibile = maniglia.errore();
    return;
  }
  aperta = std::make_shared<const pf::Cartella>(std::move(*maniglia));
  const bool all_apertura = c.aspetto_all_apertura && !c.base;
  auto voci = all_apertura ? aperta->elenca_tipi() : aperta->elenca();
  if (!voci) {
    // Passed over, but not in silence: what it holds was not seen.
    corrente.non_leggibile = voci.errore();
    return;
  }
  bool propri = false;
  for (auto& v : *voci) {
    const std::string nome = pf::testo_percorso(v.nome);
    auto relativo_di = [&] { return corrente.relativo.empty() ? nome : corrente.relativo + "/" + nome; };
    // A name that would come back as another is left out, a link's too
    // (the analysis records no link under such a name either).
    if (auto e = pf::nome_non_trasportabile(v.nome, nome)) {
      if (v.collegamento || v.cartella || v.regolare)
        corrente.non_validi.push_back({c.prefisso + "/" + relativo_di(), e->codice()});
      continue;
    }
    // The path below the walked folder, for the exclusions, the base, a
    // link or a folder; a file of an export without either needs none
    // (and `escluso` finds nothing under no exclusions).
    const bool serve_relativo = !c.esclusioni.empty() || c.base || v.collegamento || v.cartella;
    std::string relativo = serve_relativo ? relativo_di() : std::string();
    // Links and every other reparse point are never followed nor carried as
    // files (the listing's attributes are the entry's own); where asked
    // they are recorded, to be made again on restore.
    if (v.collegamento && !c.radici_dei_collegamenti) continue;
    if (escluso(relativo, c.esclusioni)) {
      ++corrente.saltati;
      continue;
    }
    if (v.collegamento) {
      // A link in place of a build cache (a workspace's node_modules) is
      // left out with the caches.
      if (c.salta_cache && e_cartella_cache(nome)) {
        ++corrente.saltati;
        continue;
      }
      corrente.collegamenti.push_back(collegamento(*aperta, v.nome, std::move(relativo), *c.radici_dei_collegamenti));
      continue;
    }
    if (v.cartella) {
      if (c.salta_cache && e_cartella_cache(nome)) {
        ++corrente.saltati;
        continue;
      }
      trovate.push_back({corrente.percorso / v.nome, std::move(relativo), v.modificato, v.nome});
      continue;
    }
    // FIFOs, sockets and devices are not files: opening a FIFO would hang.
    if (!v.regolare) continue;
    if (std::any_of(nomi_propri.begin(), nomi_propri.end(),
                    [&](const fs::path& n) { return n.native() == v.nome.native(); }) &&
        std::any_of(c.propri.begin(), c.propri.end(), [&](const fs::path& p) {
          if (p.filename() != v.nome) return false;
          std::error_code ec;
          return fs::absolute(corrente.percorso / v.nome, ec).lexically_normal() == p;
        })) {
      propri = true;  // the archive's own folder is not made on restore for it
      continue;
    }
    bool invariato = false;
    if (c.base) {
      const auto it = c.base->find(c.prefisso + "/" + relativo);
      invariato = it != c.base->end() && it->second.first == v.dimensione && it->second.second == v.modificato;
    }
    corrente.nomi_file += nome;
    corrente.file.push_back(
        {v.dimensione, v.modificato, static_cast<std::uint32_t>(corrente.nomi_file.size()), invariato, all_apertura});
  }
  corrente.vuota = !corrente.relativo.empty() && corrente.file.empty() && trovate.empty() &&
                   corrente.collegamenti.empty() && corrente.non_validi.empty() && !propri;
}

}  // namespace

std::shared_ptr<const pf::Cartella> ApriCoperti::tenuta(const CartelleCammino* di, std::uint32_t cartella) {
  for (auto& t : tenute_)
    if (t.di == di && t.cartella == cartella) {
      t.uso = ++orologio_;
      return t.maniglia;
    }
  return nullptr;
}

void ApriCoperti::tieni(const CartelleCammino* di, std::uint32_t cartella,
                        std::shared_ptr<const pf::Cartella> maniglia) {
  if (tenute_.size() < TENUTE) {
    tenute_.push_back({di, cartella, std::move(maniglia), ++orologio_});
    return;
  }
  auto vecchia =
      std::min_element(tenute_.begin(), tenute_.end(), [](const Tenuta& a, const Tenuta& b) { return a.uso < b.uso; });
  *vecchia = {di, cartella, std::move(maniglia), ++orologio_};
}

Risultato<std::shared_ptr<const pf::Cartella>> ApriCoperti::cartella(const CartelleCammino& di, std::uint32_t i) {
  std::vector<std::uint32_t> discesa;  // from i up, not yet open
  std::shared_ptr<const pf::Cartella> base;
  for (std::uint32_t j = i;; j = di.genitore(j)) {
    if ((base = tenuta(&di, j))) break;
    discesa.push_back(j);
    if (j == 0) break;
  }
  if (!base) {
    auto r = pf::Cartella::apri_per_elenco(di.partenza());
    if (!r) return r.errore_da_passare();
    discesa.pop_back();
    base = std::make_shared<const pf::Cartella>(std::move(*r));
    tieni(&di, 0, base);
  }
  for (auto k = discesa.rbegin(); k != discesa.rend(); ++k) {
    auto r = base->sotto(di.nome(*k));
    if (!r) return r.errore_da_passare();
    base = std::make_shared<const pf::Cartella>(std::move(*r));
    tieni(&di, *k, base);
  }
  return base;
}

Risultato<pf::File> ApriCoperti::apri(const FileCoperto& f, pf::File::Opzioni::Aspetto* aspetto) {
  auto c = cartella(*f.cartelle, f.cartella);
  if (!c) return errore("file_non_apribile", c.errore());
  // The walk's listing saw a regular file under this name.
  pf::File::Opzioni opzioni;
  opzioni.regolare_elencato = true;
  opzioni.aspetto = aspetto;
  return (*c)->apri_file(pf::percorso_da_testo(f.nome_proprio()), pf::File::Modo::lettura, opzioni);
}

bool copre(const Cammino& c, std::string_view relativo) {
  if (escluso(relativo, c.esclusioni)) return false;
  if (c.salta_cache) {
    // Every folder on the way, the file's own name left out.
    std::size_t da = 0;
    for (auto barra = relativo.find('/'); barra != std::string_view::npos; da = barra + 1, barra = relativo.find('/', da))
      if (e_cartella_cache(relativo.substr(da, barra - da))) return false;
  }
  return true;
}

std::vector<CartellaNonLeggibile> elenca_coperti(const Cammino& c, std::vector<FileCoperto>& file,
                                                 ContestoAvanzamento& avanzamento,
                                                 std::vector<NomeNonValido>* nomi_non_validi,
                                                 StrutturaCammino* struttura) {
  // The folders are listed on several threads, each taking the next folder
  // found; the files are then put in the order a walk on one thread gives
  // (a folder's files, then its subfolders from the last listed), so the
  // archive's order does not depend on the timing.
  std::deque<Cartella> cartelle;  // stable addresses while it grows
  Cartella partenza;
  partenza.percorso = pf::partenza_cammino(c.cartella);
  cartelle.push_back(std::move(partenza));
  std::vector<fs::path> nomi_propri;
  for (const auto& p : c.propri) nomi_propri.push_back(p.filename());
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::size_t> da_fare{0};
  std::size_t in_corso = 0;
  bool fallito = false;
  auto lavora = [&] {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [&] { return fallito || !da_fare.empty() || in_corso == 0; });
      if (fallito || da_fare.empty()) return;
      const std::size_t i = da_fare.back();
      da_fare.pop_back();
      Cartella& corrente = cartelle[i];
      ++in_corso;
      l.unlock();
      try {
        std::vector<Sottocartella> trovate;
        std::shared_ptr<const pf::Cartella> aperta;
        elenca_una(c, nomi_propri, corrente, trovate, aperta);
        l.lock();
        for (std::size_t k = 0; k < trovate.size(); ++k) {
          corrente.sottocartelle.push_back(cartelle.size());
          da_fare.push_back(cartelle.size());
          Cartella sotto;
          sotto.percorso = std::move(trovate[k].percorso);
          sotto.relativo = std::move(trovate[k].relativo);
          sotto.modificato = trovate[k].modificato;
          sotto.nome = std::move(trovate[k].nome);
          sotto.genitore = aperta;
          sotto.indice_genitore = i;
          cartelle.push_back(std::move(sotto));
        }
        --in_corso;
        if (!trovate.empty() || in_corso == 0) cv.notify_all();
      } catch (...) {
        // Memory ran out, say: every thread stops, and what was thrown
        // reaches the export through su_piu_thread.
        if (!l.owns_lock()) l.lock();
        --in_corso;
        fallito = true;
        cv.notify_all();
        throw;
      }
    }
  };
  su_piu_thread(fili::elenchi(), lavora);
  // The folders again, for the files' opening: each below its parent.
  auto albero = std::make_shared<CartelleCammino>(cartelle.front().percorso, c.prefisso);
  for (std::size_t i = 1; i < cartelle.size(); ++i)
    albero->aggiungi(static_cast<std::uint32_t>(cartelle[i].indice_genitore), std::move(cartelle[i].nome),
                     c.prefisso + "/" + cartelle[i].relativo);
  std::vector<CartellaNonLeggibile> non_leggibili;
  // Room for every file at once: tens of thousands moved again at each
  // doubling cost more than the listing's own bookkeeping.
  std::size_t in_tutto = file.size();
  for (const auto& cartella : cartelle) in_tutto += cartella.file.size();
  file.reserve(in_tutto);
  std::vector<std::size_t> pila{0};
  while (!pila.empty()) {
    const std::size_t indice = pila.back();
    Cartella& corrente = cartelle[indice];
    pila.pop_back();
    avanzamento.saltati_per_flag += corrente.saltati;
    if (corrente.non_leggibile)
      non_leggibili.push_back({corrente.relativo.empty() ? c.prefisso : c.prefisso + "/" + corrente.relativo,
                               std::move(*corrente.non_leggibile), corrente.relativo.empty()});
    if (nomi_non_validi)
      for (auto& n : corrente.non_validi) nomi_non_validi->push_back(std::move(n));
    std::uint32_t inizio = 0;
    for (const auto& f : corrente.file) {
      const std::uint32_t n =
          albero->aggiungi_nome_file(std::string_view(corrente.nomi_file).substr(inizio, f.fine_nome - inizio));
      inizio = f.fine_nome;
      file.push_back({albero, f.bytes, f.modificato, static_cast<std::uint32_t>(indice), n, f.invariato, f.da_guardare});
    }
    // Its rows are in `file` now: the room they took here goes at once,
    // not with the walk's folders at the end.
    std::vector<Cartella::Trovato>().swap(corrente.file);
    std::string().swap(corrente.nomi_file);
    if (struttura) {
      for (auto& j : corrente.collegamenti) struttura->collegamenti.push_back(std::move(j));
      if (corrente.vuota) struttura->cartelle_vuote.push_back({c.prefisso + "/" + corrente.relativo, corrente.modificato});
    }
    pila.insert(pila.end(), corrente.sottocartelle.begin(), corrente.sottocartelle.end());
  }
  return non_leggibili;
}

namespace {

// What the first pass read: buffers of a megabyte (or of one file, should
// one be larger), filled one file after another by one thread each. The
// bounds count the buffers whole, as they are held: a thread takes its room
// from them a buffer at a time, not a file at a time, so that the threads
// do not meet at one counter for every small file.
struct Contenuti {
  std::mutex m;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffer;
  std::atomic<std::uint64_t> bytes{0};  // the buffers' bytes, against the bounds
};

constexpr std::size_t BUFFER_CONTENUTI = 1 << 20;

// One thread's buffer being filled: up to `limiti.tutti` bytes of buffers
// for any file, then up to `limiti.minuti` for the tiny ones only.
class Riempimento {
 public:
  Riempimento(Contenuti& c, LimitiContenuti limiti) : c_(c), limiti_(limiti) {}
  // Room for `n` bytes, in a new buffer when the current one has no more
  // for it; none once a new buffer for it would go past its bound (what is
  // left of the current one still takes the files that fit). A buffer
  // taken past the first bound takes only tiny files.
  std::uint8_t* posto(std::size_t n) {
    const bool minuto = n <= CONTENUTO_MINUTO;
    if (corrente_ && libero_ >= n && (minuto || !solo_minuti_)) return corrente_;
    if (minuto ? pieno_ : pieno_grandi_) return nullptr;
    const std::size_t grande = std::max(n, BUFFER_CONTENUTI);
    const std::uint64_t prima = c_.bytes.fetch_add(grande);
    if (prima + grande > (minuto ? limiti_.minuti : limiti_.tutti)) {
      c_.bytes.fetch_sub(grande);
      pieno_grandi_ = true;
      pieno_ = pieno_ || minuto;
      return nullptr;
    }
    auto b = std::make_unique_for_overwrite<std::uint8_t[]>(grande);
    corrente_ = b.get();
    libero_ = grande;
    solo_minuti_ = prima + grande > limiti_.tutti;
    std::lock_guard<std::mutex> l(c_.m);
    c_.buffer.push_back(std::move(b));
    return corrente_;
  }
  void usati(std::size_t n) {
    corrente_ += n;
    libero_ -= n;
  }

 private:
  Contenuti& c_;
  const LimitiContenuti limiti_;
  std::uint8_t* corrente_ = nullptr;
  std::size_t libero_ = 0;
  bool solo_minuti_ = false;   // the current buffer came past the first bound
  bool pieno_grandi_ = false;  // no new buffer for a file that is not tiny
  bool pieno_ = false;         // no new buffer at all
};

// Reads `aperto` into `dove` up to `bytes`; what it read.
}  // namespace

void indicizza(std::vector<FileCoperto>& file, IndiceManifesto& indice,
               std::vector<std::string>& non_apribili, std::shared_ptr<const void>* contenuti,
               LimitiContenuti limiti) {
  // Opening is most of the cost of this pass on many small files: it runs
  // on a few threads, each taking the next few files, which mostly share
  // a folder (and so its handle). A small file opened is read at once,
  // while it is open: on many small files a second open and close in the
  // data pass cost more than their reading.
  constexpr std::size_t PER_VOLTA = 32;
  std::vector<char> apribile(file.size(), 1);
  std::atomic<std::size_t> prossimo{0};
  auto letti = contenuti && file.size() >= CONTENUTI_DA_FILE ? std::make_shared<Contenuti>() : nullptr;
  const auto chiamante = std::this_thread::get_id();
  auto prova = [&] {
    // The threads started here open and close every handle they use
    // themselves (ApriCoperti starts from the walk's path) and end with
    // this pass: each takes a table of handles of its own, so that their
    // opens and closes do not wait on each other. Not this thread, which
    // goes on with the export.
    if (std::this_thread::get_id() != chiamante) pf::tabella_maniglie_propria();
    ApriCoperti apri;
    std::optional<Riempimento> riempi;
    if (letti) riempi.emplace(*letti, limiti);
    for (std::size_t da; (da = prossimo.fetch_add(PER_VOLTA)) < file.size();)
      for (std::size_t i = da; i < std::min(da + PER_VOLTA, file.size()); ++i) {
        FileCoperto& f = file[i];
        if (f.invariato) continue;
        pf::File::Opzioni::Aspetto aspetto;
        auto aperto = apri.apri(f, f.da_guardare ? &aspetto : nullptr);
        apribile[i] = aperto.ok();
        if (aperto && f.da_guardare) {
          // The walk left the look to this open: the file as it is now.
          f.bytes = aspetto.dimensione;
          f.modificato = aspetto.modificato;
          f.da_guardare = false;
        }
        if (!aperto || !letti || f.bytes > CONTENUTO_MASSIMO) continue;
        std::uint8_t* dove = riempi->posto(static_cast<std::size_t>(f.bytes));
        if (!dove) continue;
        f.letti = static_cast<std::uint32_t>(strati::leggi_finche_da(*aperto, dove, static_cast<std::size_t>(f.bytes)));
        riempi->usati(f.letti);
        f.contenuto = dove;
        f.gia_letto = true;
      }
  };
  su_piu_thread(fili::apertura(file.size()), prova);
  if (contenuti) *contenuti = letti;
  std::size_t tenuti = 0;
  std::string nome;
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i].scrivi_nome(nome);
    if (!apribile[i]) {
      non_apribili.push_back(nome);
      continue;
    }
    indice.push_back({nome, file[i].bytes, file[i].modificato});
    if (tenuti != i) file[tenuti] = std::move(file[i]);
    ++tenuti;
  }
  file.resize(tenuti);
}

}  // namespace parvex
