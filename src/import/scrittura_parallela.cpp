#include "import/scrittura_parallela.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "piattaforma/nomi_file.h"
#include "comune/fili.h"
#include "comune/eccezioni.h"
#include "piattaforma/memoria.h"
#include "piattaforma/piattaforma.h"

namespace parvex::import {

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// The data are copied into buffers of this size, taken from a pool: a
// file's data handed to a writer are pieces of them, the small files
// copied one after another share one. Fresh memory for every file costs
// more, on many small files, than writing them.
constexpr std::size_t LASTRA = 1 << 20;
// The buffers come from the system eight at a time, on huge pages
// (memoria.h): 64 MiB of them in 4 KiB pages would fault 16,384 times on
// the reading thread.
constexpr std::size_t LASTRE_PER_BLOCCO = 8;

// The small files of one run that go to one writer, at most: the next ones
// go to the next writer, so that a folder of many files is written by
// several (each file is made under a name of its own, so their order does
// not count).
constexpr std::size_t FILE_PER_SCRITTORE = 128;

// Whole small files a writer is handed at once, so that it is woken once
// per batch rather than once per file.
constexpr std::size_t FILE_PER_LOTTO = 32;
constexpr std::size_t BYTES_PER_LOTTO = 256 * 1024;

// Folders that the files handed over and not yet written keep open, at
// most: each holds a descriptor, and a tree of one tiny file per folder
// would otherwise hold as many as fit in the buffers. The reader waits
// beyond it.
constexpr std::size_t CARTELLE_IN_VOLO = 256;

constexpr std::string_view INIZIO_TEMPORANEO = ".parvex-", FINE_TEMPORANEO = ".tmp";
constexpr std::size_t CIFRE_TEMPORANEO = 16;

// A name beside the target for the file being written: it is renamed to the
// target only once whole, so a write that fails part-way never leaves a
// truncated file under the entry's name. It is locked while written, so a
// later import can tell one left by a killed import from a live one.
// Each thread draws the names from a generator seeded once from the
// system's random source, not with one system call per file.
std::uint64_t caso_temporaneo() {
  thread_local std::mt19937_64 generatore = [] {
    std::uint8_t seme[8] = {};
    (void)pf::byte_casuali(seme);
    std::uint64_t v = 0;
    for (auto b : seme) v = v << 8 | b;
    std::random_device rd;
    return std::mt19937_64(v ^ (std::uint64_t{rd()} << 32 | rd()));
  }();
  return generatore();
}

// Part of a buffer; the buffer goes back to the pool when its last piece
// is dropped.
struct Pezzo {
  std::shared_ptr<const void> lastra;  // or whatever holds bytes lent (presta)
  const std::uint8_t* dati = nullptr;
  std::size_t n = 0;
};

// Consecutive files of one folder handed over: the folder is held open by
// it, not by each file, and counted once among those in flight. It goes
// with the last of its files written and the reader past it.
struct Corsa {
  std::shared_ptr<const pf::Cartella> cartella;
  std::size_t hash = 0;  // of the folder's path, as spelled
  std::size_t filo = 0;  // the writer of its small files left under temporary names
  std::size_t al_filo = 0;  // how many of them `filo` has had so far
  // Its files not yet done, and one more while the reader is on it. On a
  // line of its own: the writers change it as they end each file, and the
  // reader reads the fields above for every file.
  alignas(64) std::atomic<std::size_t> pendenti{1};
};

// One file handed over. The records are kept and used again (their names'
// room with them), not made anew for every file.
struct Lavoro {
  const pf::Cartella* cartella = nullptr;  // the target's folder, held by `corsa`
  Corsa* corsa = nullptr;
  fs::path nome_file;                      // the target's name in it
  std::uint64_t modificato = 0;
  std::uint64_t ordine = 0;
  std::string nome;  // reported when the target is a link
  bool senza_rinomina = false;
  bool cartella_nuova = false;  // nothing to look at the target for
  std::size_t filo = 0;
  bool accodato = false;
  // Guarded by the mutex of its thread once queued.
  std::vector<Pezzo> pezzi;
  std::size_t preso = 0;  // pieces already taken by the writer
  bool completo = false;
};

// One writing thread and its queue of files.
struct Filo {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Lavoro*> coda;
  bool chiuso = false;
  // The reader's side only: whole small files not yet queued.
  std::vector<Lavoro*> lotto;
  std::size_t bytes_lotto = 0;
  // The writer's side only: records done, given back to the pool together.
  std::vector<Lavoro*> resi;
};

// Records a writer gives back to the pool at once.
constexpr std::size_t RESI_PER_VOLTA = 64;

}  // namespace

std::uint64_t numero_temporaneo() { return caso_temporaneo(); }

fs::path nome_temporaneo(std::uint64_t caso) {
  std::string n(INIZIO_TEMPORANEO);
  for (std::size_t i = 0; i < CIFRE_TEMPORANEO; ++i, caso <<= 4) n += "0123456789abcdef"[caso >> 60];
  n += FINE_TEMPORANEO;
  return fs::path(n);
}

bool nome_temporaneo_degli_scrittori(std::string_view nome) {
  if (nome.size() != INIZIO_TEMPORANEO.size() + CIFRE_TEMPORANEO + FINE_TEMPORANEO.size() ||
      nome.substr(0, INIZIO_TEMPORANEO.size()) != INIZIO_TEMPORANEO ||
      nome.substr(nome.size() - FINE_TEMPORANEO.size()) != FINE_TEMPORANEO)
    return false;
  const std::string_view cifre = nome.substr(INIZIO_TEMPORANEO.size(), CIFRE_TEMPORANEO);
  return std::all_of(cifre.begin(), cifre.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct ScrittoriFile::Stato {
  // First, so that it goes last: the pieces still held give their buffers
  // back to it.
  std::mutex m_lastre;
  std::vector<pf::MemoriaGrande> tutte_le_lastre;
  std::vector<std::uint8_t*> lastre_libere;

  std::size_t limite = 0;
  std::vector<std::unique_ptr<Filo>> fili;
  std::vector<std::thread> scrittori;

  // The records of the files (Lavoro), all of them, and those free: the
  // reader takes from its own list, refilled from the writers' at once.
  std::mutex m_lavori;
  std::vector<std::unique_ptr<Lavoro>> tutti_i_lavori;
  std::vector<Lavoro*> lavori_resi;
  std::vector<Lavoro*> lavori_liberi;  // the reader's

  std::mutex m;  // guards what follows, but for the atomic counts
  std::condition_variable cv_spazio;
  std::size_t in_volo = 0;   // bytes of the buffers taken from the pool, not yet given back
  // Files queued to the writers and not yet done, and the runs of one
  // folder's files (Corsa) not yet gone: counted without the lock, as every
  // file changes them. A writer that changes one takes the lock to wake the reader only
  // when the reader says it waits (lettore_attende, written under the lock):
  // either the reader, checking after it said so, sees the new count, or
  // the writer sees that it waits.
  // Each on a line of its own, as the writers change them while the reader
  // reads the others. The reader adds the files to `in_corso` as it queues
  // them, a batch at once.
  alignas(64) std::atomic<std::size_t> in_corso{0};
  alignas(64) std::atomic<std::size_t> cartelle_in_volo{0};
  // Whether `guasto` or `eccezione` is set: read by the reader on every file
  // without the lock.
  alignas(64) std::atomic<bool> rotto{false};
  std::optional<Errore> guasto;
  // What a writer met instead (memory exhausted, say): a failure like
  // `guasto`, told in the reader's thread.
  std::exception_ptr eccezione;
  std::vector<std::pair<std::uint64_t, std::string>> rifiutati;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> temporanei;  // left under their temporary names
  bool terminato = false;
  // The reader waits for room, or attendi() for the end. It is woken once a
  // quarter of the bound is free (or all of it), not at every file written:
  // waking it per file costs more than the writing.
  alignas(64) std::atomic<bool> lettore_attende{false};
  bool attende_cartelle = false;  // the reader waits for folders, not for buffers
  bool attende_fine = false;      // attendi() waits for every file, not for room

  bool da_svegliare() const {
    if (!lettore_attende) return false;
    if (in_corso == 0 || in_errore()) return true;
    if (attende_fine) return false;
    if (attende_cartelle) return cartelle_in_volo <= CARTELLE_IN_VOLO - CARTELLE_IN_VOLO / 4;
    return in_volo == 0 || in_volo + LASTRA <= limite - limite / 4;
  }

  // After a count the reader may wait on has changed: it is woken when it
  // waits and the count says so.
  void forse_sveglia() {
    if (!lettore_attende) return;
    bool sveglia;
    {
      std::lock_guard<std::mutex> lk(m);
      sveglia = da_svegliare();
    }
    if (sveglia) cv_spazio.notify_all();
  }

  // One file or the reader's hold fewer on `c`: the last of them ends it.
  void lascia_corsa(Corsa* c) {
    if (c->pendenti.fetch_sub(1) != 1) return;
    delete c;
    --cartelle_in_volo;
    forse_sveglia();
  }

  // A record for the next file, from the pool.
  Lavoro* prendi_lavoro() {
    if (lavori_liberi.empty()) {
      std::lock_guard<std::mutex> lk(m_lavori);
      lavori_liberi.swap(lavori_resi);
      if (lavori_liberi.empty()) {
        tutti_i_lavori.push_back(std::make_unique<Lavoro>());
        // Room for every record to come back without asking for memory.
        lavori_resi.reserve(tutti_i_lavori.size());
        return tutti_i_lavori.back().get();
      }
    }
    Lavoro* l = lavori_liberi.back();
    lavori_liberi.pop_back();
    return l;
  }
  void rendi_lavori(Filo& f) {
    if (f.resi.empty()) return;
    std::lock_guard<std::mutex> lk(m_lavori);
    lavori_resi.insert(lavori_resi.end(), f.resi.begin(), f.resi.end());
    f.resi.clear();
  }

  // The reader's side.
  Corsa* corsa = nullptr;  // the folder of the last file handed over
  std::size_t prossimo_filo = 0;  // the writer of the next run's small files
  Lavoro* corrente = nullptr;
  std::shared_ptr<std::uint8_t[]> lastra;  // the buffer being filled
  std::size_t usati = 0;                   // bytes of `lastra` filled
  std::size_t inizio_corrente = 0;         // where the current file's data not yet handed over begin in it

  void rendi_lastra(std::uint8_t* p) {
    {
      std::lock_guard<std::mutex> lk(m_lastre);
      lastre_libere.push_back(p);
    }
    bool sveglia;
    {
      std::lock_guard<std::mutex> lk(m);
      in_volo -= LASTRA;
      sveglia = da_svegliare();
    }
    if (sveglia) cv_spazio.notify_all();
  }

  // A buffer for the reader, waiting while the bound is reached.
  Esito prendi_lastra() {
    {
      std::unique_lock<std::mutex> lk(m);
      auto ce_posto = [&] { return in_errore() || in_volo == 0 || in_volo + LASTRA <= limite; };
      if (!ce_posto()) {
        // The batches hold buffers too: they are queued before waiting for
        // the writers to free room.
        lk.unlock();
        accoda_tutti();
        lk.lock();
        lettore_attende = true;
        cv_spazio.wait(lk, ce_posto);
        lettore_attende = false;
      }
      if (in_errore()) return errore_attuale();
      in_volo += LASTRA;
    }
    std::uint8_t* p = nullptr;
    {
      std::lock_guard<std::mutex> lk(m_lastre);
      if (!lastre_libere.empty()) {
        p = lastre_libere.back();
        lastre_libere.pop_back();
      } else {
        tutte_le_lastre.emplace_back(LASTRA * LASTRE_PER_BLOCCO);
        // Room for every buffer to come back without asking for memory:
        // they come back from the writers' threads.
        lastre_libere.reserve(tutte_le_lastre.size() * LASTRE_PER_BLOCCO);
        std::uint8_t* blocco = tutte_le_lastre.back().dati();
        // The first of the block is taken now, the others after it in turn.
        for (std::size_t i = LASTRE_PER_BLOCCO; i-- > 1;) lastre_libere.push_back(blocco + i * LASTRA);
        p = blocco;
      }
    }
    lastra = std::shared_ptr<std::uint8_t[]>(p, [this](std::uint8_t* q) { rendi_lastra(q); });
    usati = 0;
    inizio_corrente = 0;
    return {};
  }

  // Waits, before the first file of a run of another folder, while
  // CARTELLE_IN_VOLO runs are held (a folder come back to after others
  // counts again: the bound is kept the more strictly); answers the first
  // failure.
  Esito attendi_cartella() {
    std::unique_lock<std::mutex> lk(m);
    auto ce_posto = [&] { return in_errore() || cartelle_in_volo < CARTELLE_IN_VOLO; };
    if (!ce_posto()) {
      lk.unlock();
      accoda_tutti();
      lk.lock();
      lettore_attende = attende_cartelle = true;
      cv_spazio.wait(lk, ce_posto);
      lettore_attende = attende_cartelle = false;
    }
    if (in_errore()) return errore_attuale();
    return {};
  }

  // The next piece of `l`; nullopt when the file is whole, an empty piece
  // when the reader stopped before its end.
  std::optional<Pezzo> prossimo_pezzo(Filo& f, Lavoro& l) {
    std::unique_lock<std::mutex> lk(f.m);
    f.cv.wait(lk, [&] { return l.preso < l.pezzi.size() || l.completo || f.chiuso; });
    if (l.preso == l.pezzi.size()) {
      if (l.completo) return std::nullopt;
      return Pezzo{};
    }
    Pezzo p = std::move(l.pezzi[l.preso++]);
    if (l.preso == l.pezzi.size()) {
      l.pezzi.clear();
      l.preso = 0;
    }
    return p;
  }

  bool fallito() const { return rotto.load(std::memory_order_acquire); }

  // A failure so far, and which; the lock held.
  bool in_errore() const { return guasto || eccezione; }
  Errore errore_attuale() const { return guasto ? *guasto : errore_da_eccezione(eccezione); }

  // The whole path of a target is made for its message only.
  void fallisci(const Lavoro& l, const std::string& e) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (!guasto)
        guasto = errore("estrazione_fallita", pf::testo_percorso(l.cartella->percorso() / l.nome_file) + ": " + e);
      rotto = true;
    }
    cv_spazio.notify_all();
  }

  void scrivi_lavoro(Filo& filo, Lavoro& l) {
    const std::uint64_t numero = caso_temporaneo();
    const fs::path tmp = nome_temporaneo(numero);
    const pf::Cartella& cartella = *l.cartella;
    std::optional<pf::File> f;
    // A link at the target is never written over, nor through. Looked at
    // here rather than by the reader: the look waits on the folder's lock
    // while other files are made in it.
    // Nor is a folder there taken away to make room: it is not the
    // archive's (a chain clears what its own links put there first). In a
    // folder the caller has just made there can be neither.
    bool rifiutato = false;
    if (!l.cartella_nuova)
      if (auto a = cartella.attributi(l.nome_file); a && (a->collegamento || a->cartella)) {
        rifiutato = true;
        std::lock_guard<std::mutex> lk(m);
        rifiutati.emplace_back(l.ordine, std::move(l.nome) + ": " +
                                             errore(a->collegamento ? "collegamento_nel_percorso" : "esiste_gia").testo);
      }
    if (!rifiutato && !fallito()) {
      auto aperto = cartella.apri_file(tmp, pf::File::Modo::crea_esclusivo,
                                       pf::File::Opzioni{.senza_seguire_collegamenti = true, .bloccato = true});
      if (aperto) {
        f = std::move(*aperto);
      } else {
        fallisci(l, aperto.errore());
      }
    }
    auto togli = [&](const std::string& e) {
      (void)f->chiudi();
      f.reset();
      (void)cartella.rimuovi(tmp);
      if (!e.empty()) fallisci(l, e);
    };
    for (;;) {
      auto p = prossimo_pezzo(filo, l);
      if (!p) break;
      if (!p->lastra) {
        // The reader stopped before the file's end: nothing of it stays.
        if (f) togli("");
        return;
      }
      if (f) {
        if (auto w = f->scrivi(p->dati, p->n); !w) togli(w.errore());
      }
    }
    if (!f) return;
    // The time through the open file, before it is closed: one path lookup
    // fewer per file.
    if (auto t = f->imposta_modificato(l.modificato == 0 ? 1 : l.modificato); !t) return togli(t.errore());
    if (auto c = f->chiudi(); !c) return togli(c.errore());
    if (l.senza_rinomina) {
      std::lock_guard<std::mutex> lk(m);
      temporanei.emplace_back(l.ordine, numero);
      return;
    }
    if (auto r = cartella.rinomina(tmp, cartella, l.nome_file); !r) {
      // A name the file system refuses is this file's alone.
      if (pf::nome_non_ammesso(r.errore_da_passare())) {
        (void)cartella.rimuovi(tmp);
        std::lock_guard<std::mutex> lk(m);
        rifiutati.emplace_back(l.ordine, l.nome + ": " + r.errore());
        return;
      }
      return togli(r.errore());
    }
  }

  void lavora(Filo& filo) {
    for (;;) {
      Lavoro* l = nullptr;
      {
        std::unique_lock<std::mutex> lk(filo.m);
        if (filo.coda.empty() && !filo.resi.empty()) {
          // Nothing to do for now: the records done go back first.
          lk.unlock();
          rendi_lavori(filo);
          lk.lock();
        }
        filo.cv.wait(lk, [&] { return filo.chiuso || !filo.coda.empty(); });
        if (filo.coda.empty()) {
          lk.unlock();
          rendi_lavori(filo);
          return;
        }
        l = filo.coda.front();
        filo.coda.pop_front();
      }
      // Nothing met here ends the process: the import fails with it.
      std::exception_ptr e;
      trattieni_eccezioni(e, [&] { scrivi_lavoro(filo, *l); });
      if (e) {
        {
          std::lock_guard<std::mutex> lk(m);
          if (!eccezione) eccezione = e;
          rotto = true;
        }
        cv_spazio.notify_all();
      }
      {
        // What an abandoned file still held goes back to the pool.
        std::lock_guard<std::mutex> lk(filo.m);
        l->pezzi.clear();
      }
      Corsa* corsa = l->corsa;
      l->cartella = nullptr;
      l->corsa = nullptr;
      filo.resi.push_back(l);
      if (filo.resi.size() >= RESI_PER_VOLTA) rendi_lavori(filo);
      --in_corso;
      lascia_corsa(corsa);
      forse_sveglia();
    }
  }

  Esito esito() {
    if (!fallito()) return {};
    std::lock_guard<std::mutex> lk(m);
    return errore_attuale();
  }

  // Queues the batch of `f` (and `poi`, when given, after it).
  void accoda(Filo& f, Lavoro* poi = nullptr) {
    if (f.lotto.empty() && !poi) return;
    in_corso += f.lotto.size() + (poi ? 1 : 0);
    {
      std::lock_guard<std::mutex> lk(f.m);
      f.coda.insert(f.coda.end(), f.lotto.begin(), f.lotto.end());
      if (poi) f.coda.push_back(poi);
    }
    f.lotto.clear();
    f.bytes_lotto = 0;
    f.cv.notify_one();
  }

  void accoda_tutti() {
    for (auto& f : fili) accoda(*f);
  }

  // The writer of `l`, chosen as it is first handed over. A small file left
  // under a temporary name goes to its run's writer: the runs of one
  // folder's files go to the writers in turn (FILE_PER_SCRITTORE files to
  // each at most), so that each writer creates its files in a folder of its
  // own rather than all of them in the same one (they would wait on that
  // folder's lock, and share its handle). Its
  // order against another file of the same target does not count: each has
  // a name of its own, and the placement renames them in the archive's
  // order. Any other goes by its target, so that files of one target that
  // are renamed as they end are written in the order given.
  std::size_t filo_di(const Lavoro& l, bool intero) const {
    if (intero && l.senza_rinomina) return l.corsa->filo;
    return (l.corsa->hash * 31 + std::hash<fs::path::string_type>{}(l.nome_file.native())) % fili.size();
  }

  // Hands the current file's data not yet handed over to its writer (and
  // the file itself, the first time).
  Esito consegna(bool completo) {
    Pezzo p;
    if (usati > inizio_corrente) {
      p = Pezzo{lastra, lastra.get() + inizio_corrente, usati - inizio_corrente};
      inizio_corrente = usati;
    }
    const std::size_t n = p.n;
    PARVEX_PROPAGA(esito());
    if (!corrente->accodato)
      corrente->corsa->pendenti.fetch_add(1, std::memory_order_relaxed);  // the reader holds it
    bool filo_di_corsa = false;
    Corsa* corrente_corsa = corrente->corsa;
    if (!corrente->accodato) {
      corrente->filo = filo_di(*corrente, completo);
      filo_di_corsa = completo && corrente->senza_rinomina;
    }
    Filo& f = *fili[corrente->filo];
    if (!corrente->accodato && completo) {
      // A small file whole at once: into the batch, untouched by any writer
      // until the batch is queued.
      if (n) corrente->pezzi.push_back(std::move(p));
      corrente->completo = true;
      corrente->accodato = true;
      f.lotto.push_back(corrente);
      corrente = nullptr;
      f.bytes_lotto += n;
      Corsa& c = *corrente_corsa;
      const bool cambia = filo_di_corsa && ++c.al_filo >= FILE_PER_SCRITTORE;
      if (cambia || f.lotto.size() >= FILE_PER_LOTTO || f.bytes_lotto >= BYTES_PER_LOTTO) accoda(f);
      if (cambia) {
        c.filo = prossimo_filo;
        prossimo_filo = (prossimo_filo + 1) % fili.size();
        c.al_filo = 0;
      }
    } else if (!corrente->accodato) {
      // A larger file's first piece: queued at once after the batch, the
      // rest follows piece by piece.
      if (n) corrente->pezzi.push_back(std::move(p));
      corrente->accodato = true;
      accoda(f, corrente);
    } else {
      {
        std::lock_guard<std::mutex> lk(f.m);
        if (n) corrente->pezzi.push_back(std::move(p));
        if (completo) corrente->completo = true;
      }
      f.cv.notify_one();
    }
    return {};
  }
};

ScrittoriFile::ScrittoriFile(unsigned thread, std::size_t limite_bytes) : s_(std::make_unique<Stato>()) {
  s_->limite = std::max(limite_bytes, LASTRA);
  if (thread == 0) thread = fili::scrittori();
  for (unsigned t = 0; t < thread; ++t) {
    auto f = std::make_unique<Filo>();
    Filo* p = f.get();
    Stato* st = s_.get();
    try {
      s_->scrittori.emplace_back([st, p] { st->lavora(*p); });
    } catch (const std::exception&) {
      if (t > 0) break;
      throw;  // not even one writer
    }
    s_->fili.push_back(std::move(f));
  }
}

ScrittoriFile::~ScrittoriFile() { termina(); }

void ScrittoriFile::termina() {
  if (s_->terminato) return;
  s_->terminato = true;
  s_->accoda_tutti();
  s_->lastra.reset();
  for (auto& f : s_->fili) {
    {
      std::lock_guard<std::mutex> lk(f->m);
      f->chiuso = true;
    }
    f->cv.notify_all();
  }
  for (auto& t : s_->scrittori) t.join();
  // A file the reader was still on (never handed over: no writer has it),
  // what it held, and the reader's hold on its folder.
  s_->corrente = nullptr;
  for (auto& l : s_->tutti_i_lavori) l->pezzi.clear();
  if (s_->corsa) {
    s_->lascia_corsa(s_->corsa);
    s_->corsa = nullptr;
  }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ScrittoriFile::temporanei() {
  Stato& s = *s_;
  std::lock_guard<std::mutex> lk(s.m);
  auto t = std::move(s.temporanei);
  s.temporanei.clear();
  std::sort(t.begin(), t.end());
  return t;
}

Esito ScrittoriFile::inizia(std::shared_ptr<const pf::Cartella> cartella, fs::path nome_file,
                           std::uint64_t modificato, std::uint64_t ordine, std::string_view nome,
                           bool senza_rinomina, bool cartella_nuova) {
  Stato& s = *s_;
  if (!s.corsa || s.corsa->cartella != cartella) {
    // Another folder: the reader's hold on the last one goes, and it waits
    // while too many are held.
    if (s.corsa) {
      // Its writer's batch goes now: that writer has no more of this run.
      s.accoda(*s.fili[s.corsa->filo]);
      s.lascia_corsa(s.corsa);
      s.corsa = nullptr;
    }
    PARVEX_PROPAGA(s.attendi_cartella());
    s.corsa = new Corsa;
    s.corsa->hash = std::hash<fs::path::string_type>{}(cartella->percorso().native());
    s.corsa->filo = s.prossimo_filo;
    s.prossimo_filo = (s.prossimo_filo + 1) % s.fili.size();
    s.corsa->cartella = std::move(cartella);
    ++s.cartelle_in_volo;
  }
  if (s.corrente && !s.corrente->accodato) {
    // One begun and not ended, that no writer has (a failure in between):
    // taken again.
    s.corrente->pezzi.clear();
  } else {
    // (One that a writer has is its writer's: it drops it as the writers end.)
    s.corrente = s.prendi_lavoro();
  }
  Lavoro& l = *s.corrente;
  l.cartella = s.corsa->cartella.get();
  l.corsa = s.corsa;
  l.nome_file = std::move(nome_file);
  l.modificato = modificato;
  l.ordine = ordine;
  l.nome.assign(nome);
  l.senza_rinomina = senza_rinomina;
  l.cartella_nuova = cartella_nuova;
  l.accodato = false;
  l.preso = 0;
  l.completo = false;
  s.inizio_corrente = s.usati;
  return {};
}

Risultato<std::span<std::uint8_t>> ScrittoriFile::spazio() {
  Stato& s = *s_;
  if (!s.lastra || s.usati == LASTRA) {
    // The buffer is full: what the current file has in it goes to its
    // writer first.
    if (s.lastra && s.usati > s.inizio_corrente) PARVEX_PROPAGA(s.consegna(false));
    s.lastra.reset();
    PARVEX_PROPAGA(s.prendi_lastra());
  }
  return std::span<std::uint8_t>(s.lastra.get() + s.usati, LASTRA - s.usati);
}

void ScrittoriFile::scritti(std::size_t n) { s_->usati += std::min(n, LASTRA - s_->usati); }

Esito ScrittoriFile::scrivi(std::span<const std::uint8_t> dati) {
  while (!dati.empty()) {
    auto d = spazio();
    if (!d) return d.errore_da_passare();
    const std::size_t n = std::min(dati.size(), d->size());
    std::copy_n(dati.begin(), n, d->begin());
    scritti(n);
    dati = dati.subspan(n);
  }
  return {};
}

Esito ScrittoriFile::presta(std::span<const std::uint8_t> dati, std::shared_ptr<const void> custode) {
  Stato& s = *s_;
  // A piece without a holder would read as the reader's stop: bytes that
  // nothing holds are copied.
  if (!custode) return scrivi(dati);
  if (dati.empty()) return s.esito();
  // What the buffer holds of this file goes first, and the file to its
  // writer; the lent bytes follow it there.
  PARVEX_PROPAGA(s.consegna(false));
  Filo& f = *s.fili[s.corrente->filo];
  {
    std::lock_guard<std::mutex> lk(f.m);
    s.corrente->pezzi.push_back(Pezzo{std::move(custode), dati.data(), dati.size()});
  }
  f.cv.notify_one();
  return s.esito();
}

Esito ScrittoriFile::fine() {
  Stato& s = *s_;
  PARVEX_PROPAGA(s.consegna(true));
  s.corrente = nullptr;
  return s.esito();
}

Esito ScrittoriFile::attendi() {
  Stato& s = *s_;
  s.accoda_tutti();
  s.lastra.reset();
  std::unique_lock<std::mutex> lk(s.m);
  s.attende_fine = true;
  s.lettore_attende = true;
  s.cv_spazio.wait(lk, [&] { return s.in_corso == 0 || s.in_errore(); });
  s.lettore_attende = false;
  s.attende_fine = false;
  if (s.in_errore()) {
    // The files already handed over are done or dropped by the destructor.
    return s.errore_attuale();
  }
  return {};
}

std::vector<std::pair<std::uint64_t, std::string>> ScrittoriFile::rifiutati() {
  Stato& s = *s_;
  std::lock_guard<std::mutex> lk(s.m);
  auto r = std::move(s.rifiutati);
  s.rifiutati.clear();
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace parvex::import
