#include "analisi/cammino_radice.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "analisi/cammino.h"
#include "analisi/collegamenti.h"
#include "analisi/programmi.h"
#include "comune/su_piu_thread.h"
#include "comune/fili.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"

namespace parvex::analisi {

namespace pf = piattaforma;

namespace {

// A tree measured whole: ".git" (its bytes count with the tree's), a single
// cache, or one "__pycache__" of the group.
enum class TipoMisura : std::uint8_t { git, singola, pycache };

struct Misura {
  std::string percorso;  // relative to the root, for a single cache
  TipoMisura tipo = TipoMisura::git;
  std::uint64_t bytes = 0;
  std::uint64_t in_sospeso = 0;  // its folders found and not listed yet: 0 once measured whole
};

enum class Stato : std::uint8_t { da_elencare, elencata, non_apribile };

// What the walk keeps of a folder of the root's walk: a summary, never the
// listing.
struct Cartella {
  std::uint64_t bytes = 0;  // its files
  // Its sub-folders to walk, in listing order: [prima_sotto, prima_sotto + sotto).
  std::size_t prima_sotto = 0;
  std::size_t sotto = 0;
  unsigned marcatori = 0;  // a bit per Marcatore of its files
  Stato stato = Stato::da_elencare;
  std::vector<JunctionTrovata> junction;  // listing order
  std::vector<std::size_t> misure;        // its caches and ".git", listing order
};

unsigned bit(Marcatore m) { return 1u << static_cast<unsigned>(m); }

// A folder to list: one of the root's walk, or one inside a measured tree.
struct Compito {
  CartellaDaElencare cartella;
  std::size_t indice;  // into the folders, or into the measures
  bool di_misura;
};

struct MisuraTrovata {
  fs::path percorso;
  std::string relativo;
  TipoMisura tipo;
  fs::path nome;
};

struct Sotto {
  fs::path percorso;
  fs::path nome;
};

// One listing as the walk reads it, made without the lock.
struct Elencata {
  bool aperta = false;
  // The folder's handle, below which the folders found are opened.
  std::shared_ptr<const pf::Cartella> maniglia;
  std::uint64_t bytes = 0;
  unsigned marcatori = 0;
  std::vector<Sotto> sotto;
  std::vector<JunctionTrovata> junction;
  std::vector<MisuraTrovata> misure;
};

class Cammino {
 public:
  Cammino(const fs::path& radice, const std::vector<fs::path>& radici, ContestoAvanzamento& av,
          std::uint64_t& contatore)
      : radice_(radice), radici_(radici), av_(av), contatore_(contatore) {}

  void parti_dalla_radice() {
    cartelle_.emplace_back();
    da_fare_.push_back({{pf::partenza_cammino(radice_), {}, nullptr}, 0, false});
  }

  void parti_da_misura(const fs::path& cartella) {
    misure_.emplace_back();
    consegna({{cartella, {}, nullptr}, 0, true}, misure_.back().in_sospeso);
  }

  // The folders are listed on several threads, each taking the folder
  // handed out last. The first is listed on this thread alone: a folder
  // without sub-folders starts no thread, and its record comes before any
  // other folder is opened.
  void esegui() {
    std::unique_lock<std::mutex> l(m_);
    passo(l);
    riferisci(l);
    if (da_fare_.empty()) return;
    l.unlock();
    const auto chiamante = std::this_thread::get_id();
    auto lavoro = [&] { lavora(std::this_thread::get_id() == chiamante); };
    su_piu_thread(fili::elenchi(), lavoro);
    l.lock();
    riferisci(l);
  }

  std::uint64_t bytes_misurati() const { return misure_.front().bytes; }

  // Every name of `completo` below the root can travel in an archive as it is.
  bool nome_trasportabile(const fs::path& completo) const {
    const auto& r = radice_.native();
    const auto& c = completo.native();
    const fs::path resto = c.compare(0, r.size(), r) == 0 ? fs::path(c.substr(r.size())) : completo.filename();
    for (const auto& parte : resto)
      if (parte.has_filename() && pf::nome_non_trasportabile(parte)) return false;
    return true;
  }

  // The root's walk in the order of one thread: each folder taken from the
  // stack, its sub-folders pushed in listing order. Once only: the
  // summaries' texts move into the result.
  EsitoCammino ricomponi() {
    EsitoCammino e;
    std::uint64_t pycache_quante = 0, pycache_bytes = 0, prese = 0;
    std::vector<std::size_t> pila{0};
    while (!pila.empty()) {
      Cartella& c = cartelle_[pila.back()];
      pila.pop_back();
      if (c.stato == Stato::da_elencare) {  // a stop came first
        e.programmi_completi = prese >= MASSIMO_CARTELLE_PROGRAMMI;
        break;
      }
      const bool cerca_programmi = ++prese <= MASSIMO_CARTELLE_PROGRAMMI;
      if (c.stato == Stato::non_apribile) continue;
      e.bytes_fuori_cache += c.bytes;
      if (cerca_programmi)
        for (const Marcatore m : {Marcatore::rust, Marcatore::node, Marcatore::python, Marcatore::php})
          if (c.marcatori & bit(m)) aggiungi_programma(m, e.programmi);
      for (auto& j : c.junction) {
        if (!j.destinazione_interna)
          e.avvisi.push_back({"junction_punta_fuori", {{"destinazione", j.destinazione}, {"percorso", j.percorso}}});
        e.junction.push_back(std::move(j));
      }
      for (const std::size_t i : c.misure) {
        Misura& m = misure_[i];
        // ".git" counts with what was measured of it; a cache that a stop
        // left unmeasured is left out rather than listed with a size it
        // does not have.
        if (m.tipo == TipoMisura::git) {
          e.bytes_fuori_cache += m.bytes;
        } else if (m.in_sospeso == 0) {
          if (m.tipo == TipoMisura::singola) {
            e.cache.push_back({std::move(m.percorso), m.bytes, 1});
          } else {
            pycache_bytes += m.bytes;
            ++pycache_quante;
          }
        }
      }
      for (std::size_t k = 0; k < c.sotto; ++k) pila.push_back(c.prima_sotto + k);
    }
    if (pycache_quante > 0)
      e.cache.push_back({"__pycache__ (x" + std::to_string(pycache_quante) + ")", pycache_bytes, pycache_quante});
    std::stable_sort(e.cache.begin(), e.cache.end(),
                     [](const CacheEsclusa& a, const CacheEsclusa& b) { return a.bytes > b.bytes; });
    return e;
  }

 private:
  void lavora(bool chiamante) {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      // Only this walk's caller touches the reporter; while it waits it
      // still wakes at the records' pace.
      if (chiamante) riferisci(l);
      if (!da_fare_.empty()) {
        passo(l);
        continue;
      }
      if (in_corso_ == 0) return;
      if (chiamante) cv_.wait_for(l, INTERVALLO_AVANZAMENTO);
      else cv_.wait(l);
    }
  }

  // Lists the folder handed out last, or drops them all after a stop; the
  // lock is held on entry and on return.
  void passo(std::unique_lock<std::mutex>& l) {
    if (fermato_richiesto()) {
      fermo_ = true;
      da_fare_.clear();
      if (in_corso_ == 0) cv_.notify_all();
      return;
    }
    Compito c = std::move(da_fare_.back());
    da_fare_.pop_back();
    ++in_corso_;
    l.unlock();
    try {
      Elencata e = c.di_misura ? elenca_misura(c.cartella) : elenca_cartella(c.cartella);
      l.lock();
      const std::size_t prima = da_fare_.size();
      registra(std::move(c), std::move(e));
      --in_corso_;
      if (da_fare_.size() > prima || in_corso_ == 0) cv_.notify_all();
    } catch (...) {
      // Memory ran out, say: the walk ends on every thread, and what was
      // thrown reaches the job through su_piu_thread.
      if (!l.owns_lock()) l.lock();
      --in_corso_;
      fermo_ = true;
      da_fare_.clear();
      cv_.notify_all();
      throw;
    }
  }

  Elencata elenca_cartella(CartellaDaElencare& da) const {
    static const NomeNativo git = nativo(".git"), pycache = nativo("__pycache__");
    static const InsiemeNomi cache_singole{".vite", "target", "node_modules"};
    Elencata e;
    const fs::path& cartella = da.percorso;
    auto maniglia = apri_da_elencare(da);
    if (!maniglia) return e;
    auto voci = (*maniglia)->elenca();
    if (!voci) return e;
    e.aperta = true;
    e.maniglia = std::move(*maniglia);
    for (const auto& v : *voci) {
      if (!v.collegamento && !e_sottocartella(v)) {  // a file: the common case, no path built
        e.bytes += v.dimensione;
        e.marcatori |= bit(marcatore_di(v.nome));
        continue;
      }
      fs::path completo = cartella / v.nome;
      if (v.collegamento) {
        // A link the archive could not name as it is (its own name, or a
        // folder's on its way, not valid Unicode or holding a backslash) is
        // not recorded: it would be made again under another name. The
        // export names it among what it left out.
        if (!nome_trasportabile(completo)) continue;
        JunctionTrovata j;
        j.percorso = relativo_testo(radice_, completo, '\\');
        auto dest = e.maniglia->leggi_collegamento(v.nome);
        j.destinazione = dest ? testo_destinazione(*dest) : DESTINAZIONE_ILLEGGIBILE;
        // A relative target (a symbolic link) is read against the link's
        // own folder; it is recorded as it is.
        j.destinazione_interna =
            dest && destinazione_interna(dest->is_absolute() ? *dest : (cartella / *dest).lexically_normal(), radici_);
        e.junction.push_back(std::move(j));
      } else if (nome_uguale(v.nome, git)) {
        e.misure.push_back({std::move(completo), {}, TipoMisura::git, v.nome});
      } else if (cache_singole.contiene(v.nome)) {
        std::string relativo = relativo_testo(radice_, completo, '\\');
        e.misure.push_back({std::move(completo), std::move(relativo), TipoMisura::singola, v.nome});
      } else if (nome_uguale(v.nome, pycache)) {
        e.misure.push_back({std::move(completo), {}, TipoMisura::pycache, v.nome});
      } else {
        e.sotto.push_back({std::move(completo), v.nome});
      }
    }
    return e;
  }

  // Inside a measured tree links are neither counted nor followed.
  static Elencata elenca_misura(CartellaDaElencare& da) {
    Elencata e;
    auto maniglia = apri_da_elencare(da);
    if (!maniglia) return e;
    auto voci = (*maniglia)->elenca();
    if (!voci) return e;
    e.aperta = true;
    e.maniglia = std::move(*maniglia);
    for (const auto& v : *voci) {
      if (v.collegamento) continue;
      if (e_sottocartella(v)) e.sotto.push_back({da.percorso / v.nome, v.nome});
      else e.bytes += v.dimensione;
    }
    return e;
  }

  // Puts a listing into the walk's summaries; after a stop the folders
  // found are still recorded, unlisted, and handed out no more.
  void registra(Compito c, Elencata e) {
    if (c.di_misura) {
      Misura& m = misure_[c.indice];
      --m.in_sospeso;
      if (!e.aperta) return;
      m.bytes += e.bytes;
      for (auto& p : e.sotto)
        consegna({{std::move(p.percorso), std::move(p.nome), e.maniglia}, c.indice, true}, m.in_sospeso);
    } else {
      Cartella& corrente = cartelle_[c.indice];
      if (!e.aperta) {
        corrente.stato = Stato::non_apribile;
        return;
      }
      corrente.stato = Stato::elencata;
      corrente.bytes = e.bytes;
      corrente.marcatori = e.marcatori & ~bit(Marcatore::nessuno);
      corrente.junction = std::move(e.junction);
      for (auto& t : e.misure) {
        const std::size_t i = misure_.size();
        misure_.push_back({std::move(t.relativo), t.tipo});
        corrente.misure.push_back(i);
        consegna({{std::move(t.percorso), std::move(t.nome), e.maniglia}, i, true}, misure_.back().in_sospeso);
      }
      corrente.prima_sotto = cartelle_.size();
      corrente.sotto = e.sotto.size();
      std::uint64_t trovate = 0;
      for (auto& p : e.sotto) {
        cartelle_.emplace_back();  // a deque: `corrente` stays where it is
        consegna({{std::move(p.percorso), std::move(p.nome), e.maniglia}, cartelle_.size() - 1, false}, trovate);
      }
    }
    aperte_.push_back(std::move(c.cartella.percorso));
  }

  // Hands a folder out, counted in its tree's folders still to list; after
  // a stop it stays counted and is never listed.
  void consegna(Compito c, std::uint64_t& in_sospeso) {
    ++in_sospeso;
    if (!fermo_) da_fare_.push_back(std::move(c));
  }

  // Counts the folders opened since the last call, in the reporter too,
  // with the throttled record naming the folder; the lock is held on entry
  // and on return, not while the reporter runs.
  void riferisci(std::unique_lock<std::mutex>& l) {
    if (aperte_.empty()) return;
    std::vector<fs::path> aperte;
    aperte.swap(aperte_);
    l.unlock();
    for (const auto& p : aperte) {
      av_.file = ++contatore_;
      if (av_.e_ora_di_segnalare()) segnala_avanzamento(av_, FASE_ANALISI, pf::testo_percorso(p), 0, 0);
    }
    l.lock();
  }

  const fs::path& radice_;
  const std::vector<fs::path>& radici_;
  ContestoAvanzamento& av_;
  std::uint64_t& contatore_;

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Compito> da_fare_;
  std::size_t in_corso_ = 0;
  bool fermo_ = false;
  std::deque<Cartella> cartelle_;  // addresses stay while it grows
  std::deque<Misura> misure_;
  std::vector<fs::path> aperte_;  // opened, not yet counted
};

}  // namespace

EsitoCammino cammina_radice(const fs::path& radice, const std::vector<fs::path>& radici, ContestoAvanzamento& av,
                            std::uint64_t& contatore) {
  Cammino c(radice, radici, av, contatore);
  c.parti_dalla_radice();
  c.esegui();
  return c.ricomponi();
}

std::uint64_t dimensione_cartella(const fs::path& cartella, ContestoAvanzamento& av, std::uint64_t& contatore) {
  static const std::vector<fs::path> nessuna;
  Cammino c(cartella, nessuna, av, contatore);
  c.parti_da_misura(cartella);
  c.esegui();
  return c.bytes_misurati();
}

}  // namespace parvex::analisi
