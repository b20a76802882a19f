#include "strati/lettura_anticipata.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "comune/eccezioni.h"
#include "comune/fili.h"
#include "piattaforma/memoria.h"
#include "piattaforma/piattaforma.h"
#include "strati/tar.h"

namespace parvex::strati {

std::size_t leggi_finche_da(piattaforma::File& f, std::uint8_t* dove, std::size_t n) {
  std::size_t letti = 0;
  while (letti < n) {
    auto r = f.leggi(dove + letti, n - letti);
    if (!r || *r == 0) break;  // shrunk, or unreadable from here on
    letti += *r;
  }
  return letti;
}

namespace {

namespace pf = piattaforma;

constexpr std::size_t PEZZO = LetturaAnticipata::PEZZO_BYTES;  // bytes of one read of a large file
constexpr std::size_t PEZZI_PER_FILE = 8;   // pieces of one large file waiting at most
// Small files a reader takes at once, into one buffer, as long as they fit
// it. The bound counts whole buffers: with a few dozen files of 100 B in
// each, 64 MiB of them held two thousand files ahead, fewer than the
// compressor keeps lent while it copies, and the readers waited on the
// bound instead of reading.
constexpr std::size_t FILE_PER_GIRO = 1024;
constexpr std::size_t NESSUNO = static_cast<std::size_t>(-1);

// The pool's buffers come from the system eight at a time, on huge pages
// (memoria.h): 64 MiB of them in 4 KiB pages would fault 16,384 times.
constexpr std::size_t LASTRE_PER_BLOCCO = 8;

// The buffers read into. Buffers come back to be read into again: fresh
// memory for every file costs more than reading it. Shared with every
// buffer given out, so that data lent on (Pezzo::custode) may outlive the
// reading.
struct Piscina {
  std::mutex m;
  std::vector<pf::MemoriaGrande> blocchi;
  std::vector<std::uint8_t*> libere;
  std::atomic<std::size_t> in_volo{0};  // bytes of the buffers given out and not yet back
};

// PEZZO bytes of the pool, back there when the last holder lets go: the
// pieces read into it and whoever their data were lent to.
using Lastra = std::shared_ptr<std::uint8_t>;

Lastra prendi_lastra(const std::shared_ptr<Piscina>& piscina) {
  std::uint8_t* p = nullptr;
  {
    std::lock_guard<std::mutex> l(piscina->m);
    if (piscina->libere.empty()) {
      piscina->blocchi.emplace_back(PEZZO * LASTRE_PER_BLOCCO);
      // Room for every buffer to come back without asking for memory: they
      // come back from whichever thread lets go of them last.
      piscina->libere.reserve(piscina->blocchi.size() * LASTRE_PER_BLOCCO);
      // The first of the block is taken now, the others after it in turn.
      std::uint8_t* blocco = piscina->blocchi.back().dati();
      for (std::size_t i = LASTRE_PER_BLOCCO; i-- > 1;) piscina->libere.push_back(blocco + i * PEZZO);
      p = blocco;
    } else {
      p = piscina->libere.back();
      piscina->libere.pop_back();
    }
  }
  piscina->in_volo += PEZZO;
  return Lastra(p, [piscina](std::uint8_t* q) {
    {
      std::lock_guard<std::mutex> l(piscina->m);
      piscina->libere.push_back(q);
    }
    piscina->in_volo -= PEZZO;
  });
}

// Small: a slot of these per file, a million of them on many small files.
struct PezzoLetto {
  std::uint8_t* dati = nullptr;
  // The buffer `dati` lies in: a large file's piece has one of its own, the
  // small files read together share one.
  Lastra lastra;
  std::uint32_t n = 0;             // at most a buffer
  std::uint32_t incorniciati = 0;  // the files framed whole into `dati`
  bool aperto = true;
  bool corto = false;
  bool fine = false;
};

// One file on its way. A small file (one piece) is handed over through
// `unico` and `pronto`, without a lock; a large one through its queue
// (Stato::code), under the lock.
struct Posto {
  PezzoLetto unico;
  std::atomic<bool> pronto{false};
};

}  // namespace

struct LetturaAnticipata::Stato {
  std::vector<File> file;
  FabbricaApri fabbrica;
  FabbricaIncornicia fabbrica_cornice;
  bool tabella_propria = false;
  std::vector<Posto> posti;
  // Per file, what its framing met: made only when some file is framed.
  std::vector<Incorniciato> esiti;
  // The pieces of the large files being read, at most PEZZI_PER_FILE each,
  // by file; a file's queue goes once its last piece is taken. Under m.
  std::map<std::size_t, std::vector<PezzoLetto>> code;
  std::size_t limite = 0;

  std::mutex m;
  std::condition_variable cv_lettori, cv_consumatore;
  std::size_t prossimo_da_leggere = 0;  // under m
  std::atomic<std::size_t> testa{0};    // the file the consumer is on
  std::atomic<std::size_t> lettori_in_attesa{0};
  std::atomic<std::size_t> consumatore_attende{NESSUNO};
  std::atomic<bool> stop{false};
  // What a reader met (memory exhausted, say): every reader stops, and the
  // consumer throws it when it comes to a file not read. Under m.
  std::exception_ptr eccezione;
  PezzoLetto corrente;  // the piece handed out last
  const std::shared_ptr<Piscina> piscina = std::make_shared<Piscina>();
  std::atomic<std::size_t>& in_volo = piscina->in_volo;
  std::vector<std::thread> lettori;

  static bool piccolo(const File& f) { return f.bytes <= PEZZO; }
  // The bytes of a framed file's whole entry.
  static std::size_t ingombro(const File& f) { return f.cornice + static_cast<std::size_t>(byte_dati_tar(f.bytes)); }
  // Framed: its whole entry fits one buffer.
  static bool incorniciato(const File& f) { return f.cornice > 0 && piccolo(f) && ingombro(f) <= PEZZO; }

  Risultato<pf::File> apri_file(std::size_t i, const Apri& apri) const {
    return apri ? apri(i) : pf::File::apri(*file[i].percorso, pf::File::Modo::lettura);
  }

  // Waits until one more buffer fits the bound, or the first file `i` is the
  // one the consumer waits for (it is never held back, so the consumer
  // always gets on). False when stopping.
  bool attendi_spazio(std::size_t i) {
    auto puo = [&] { return stop || i == testa || in_volo + PEZZO <= limite; };
    if (puo()) return !stop;
    std::unique_lock<std::mutex> l(m);
    ++lettori_in_attesa;
    cv_lettori.wait(l, puo);
    --lettori_in_attesa;
    return !stop;
  }

  // Readers held back by the bound are woken once a quarter of it is free
  // again, not at every file taken: waking them all per file costs the
  // consumer more than the copying does. `forza`: now, because the consumer
  // is about to wait for one of them.
  void sveglia_lettori(bool forza) {
    if (lettori_in_attesa.load() == 0) return;
    if (!forza && in_volo.load() > limite - limite / 4) return;
    { std::lock_guard<std::mutex> l(m); }
    cv_lettori.notify_all();
  }

  void sveglia_consumatore(std::size_t i) {
    if (consumatore_attende.load() != i) return;
    { std::lock_guard<std::mutex> l(m); }
    cv_consumatore.notify_one();
  }

  // Reads up to n bytes into `dove`.
  static PezzoLetto leggi(pf::File& f, std::uint8_t* dove, std::size_t n) {
    PezzoLetto p;
    p.dati = dove;
    p.n = static_cast<std::uint32_t>(leggi_finche_da(f, dove, n));  // at most n, a buffer
    p.corto = p.n < n;
    return p;
  }

  // File i into `dove`: copied from what the first pass held, else read;
  // not `aperto` when it does not open.
  PezzoLetto riempi(std::size_t i, std::uint8_t* dove, const Apri& apri) {
    const File& f = file[i];
    if (f.tenuto) {
      PezzoLetto p;
      p.dati = dove;
      p.n = static_cast<std::uint32_t>(std::min<std::uint64_t>(f.letti, f.bytes));
      if (p.n > 0) std::memcpy(dove, f.in_memoria, p.n);
      p.corto = p.n < f.bytes;
      return p;
    }
    if (auto h = apri_file(i, apri)) return leggi(*h, dove, static_cast<std::size_t>(f.bytes));
    PezzoLetto p;
    p.aperto = false;
    return p;
  }

  void consegna_piccolo(std::size_t i, PezzoLetto p) {
    p.fine = true;
    posti[i].unico = std::move(p);
    posti[i].pronto.store(true);
    sveglia_consumatore(i);
  }

  // Reads file i into `dove`, in the batch's buffer, which each file of the
  // batch holds.
  void leggi_piccolo(std::size_t i, std::uint8_t* dove, const Lastra& lastra, const Apri& apri) {
    PezzoLetto p = riempi(i, dove, apri);
    p.lastra = lastra;
    consegna_piccolo(i, std::move(p));
  }

  // Frames files da..a into the buffer, each whole entry after the other
  // (headers, data, zeros to a whole block); a file that does not open
  // leaves nothing there. File da takes the buffer once all are in.
  void leggi_incorniciati(std::size_t da, std::size_t a, Lastra lastra, const Apri& apri, const Incornicia& cornice) {
    std::uint8_t* dove = lastra.get();
    for (std::size_t i = da; i < a; ++i) {
      const File& f = file[i];
      const std::size_t bytes = static_cast<std::size_t>(f.bytes);
      std::uint8_t* dati = dove + f.cornice;
      const PezzoLetto p = riempi(i, dati, apri);
      if (!p.aperto) {
        esiti[i] = {.aperto = false, .corto = false, .letti = 0};
        continue;
      }
      cornice(i, dove);
      // A file that shrank keeps its listed size, the rest zeros, as the
      // entry's padding is.
      std::memset(dati + p.n, 0, static_cast<std::size_t>(byte_dati_tar(bytes)) - p.n);
      dove += ingombro(f);
      esiti[i] = {.aperto = true, .corto = p.corto, .letti = p.n};
    }
    PezzoLetto p;
    p.dati = lastra.get();
    p.n = static_cast<std::uint32_t>(dove - lastra.get());
    p.lastra = std::move(lastra);
    p.incorniciati = static_cast<std::uint32_t>(a - da);
    consegna_piccolo(da, std::move(p));
  }

  void leggi_grande(std::size_t i, const Apri& apri) {
    auto consegna = [&](PezzoLetto p) {
      {
        std::lock_guard<std::mutex> l(m);
        code[i].push_back(std::move(p));
      }
      sveglia_consumatore(i);
    };
    auto f = apri_file(i, apri);
    if (!f) {
      PezzoLetto p;
      p.aperto = false;
      p.fine = true;
      return consegna(std::move(p));
    }
    std::uint64_t rimanenti = file[i].bytes;
    for (;;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rimanenti, PEZZO));
      if (!attendi_spazio(i)) return;
      {
        std::unique_lock<std::mutex> l(m);
        ++lettori_in_attesa;
        cv_lettori.wait(l, [&] { return stop || code[i].size() < PEZZI_PER_FILE; });
        --lettori_in_attesa;
        if (stop) return;
      }
      Lastra b = prendi_lastra(piscina);
      PezzoLetto p = leggi(*f, b.get(), n);
      p.lastra = std::move(b);
      rimanenti -= p.n;
      p.fine = p.corto || rimanenti == 0;
      const bool fine = p.fine;
      consegna(std::move(p));
      if (fine) return;
    }
  }

  void lavora() {
    // The readers' opens and closes, one pair a file, no longer wait on
    // the other threads' for the process's table: every handle a reader
    // uses it opens and closes itself, and what it hands over is memory.
    if (tabella_propria) pf::tabella_maniglie_propria();
    std::exception_ptr e;
    trattieni_eccezioni(e, [&] {
      leggi_in_ordine(fabbrica ? fabbrica() : Apri{}, fabbrica_cornice ? fabbrica_cornice() : Incornicia{});
    });
    if (!e) return;
    {
      std::lock_guard<std::mutex> l(m);
      if (!eccezione) eccezione = e;
      stop = true;
    }
    cv_lettori.notify_all();
    cv_consumatore.notify_all();
  }

  void leggi_in_ordine(const Apri& apri, const Incornicia& cornice) {
    for (;;) {
      std::size_t da, a, bytes = 0;
      bool incorniciati = false;
      {
        std::lock_guard<std::mutex> l(m);
        if (stop || prossimo_da_leggere >= file.size()) return;
        da = prossimo_da_leggere;
        a = da + 1;
        // Framed files go together, and the other small files together.
        incorniciati = cornice && incorniciato(file[da]);
        if (incorniciati) {
          bytes = ingombro(file[da]);
          while (a < file.size() && a - da < FILE_PER_GIRO && incorniciato(file[a]) &&
                 bytes + ingombro(file[a]) <= PEZZO)
            bytes += ingombro(file[a++]);
        } else if (piccolo(file[da])) {
          bytes = static_cast<std::size_t>(file[da].bytes);
          while (a < file.size() && a - da < FILE_PER_GIRO && piccolo(file[a]) &&
                 !(cornice && incorniciato(file[a])) && bytes + file[a].bytes <= PEZZO)
            bytes += static_cast<std::size_t>(file[a++].bytes);
        }
        prossimo_da_leggere = a;
      }
      if (!piccolo(file[da])) {
        leggi_grande(da, apri);
        continue;
      }
      if (!attendi_spazio(da)) return;
      if (incorniciati) {
        leggi_incorniciati(da, a, prendi_lastra(piscina), apri, cornice);
        continue;
      }
      Lastra b = prendi_lastra(piscina);
      std::uint8_t* dove = b.get();
      for (std::size_t i = da; i < a; ++i) {
        leggi_piccolo(i, dove, b, apri);
        dove += file[i].bytes;
      }
    }
  }
};

LetturaAnticipata::LetturaAnticipata(std::vector<File> file, unsigned thread, std::size_t limite_bytes,
                                     FabbricaApri fabbrica, bool tabella_propria, FabbricaIncornicia incornicia)
    : s_(std::make_unique<Stato>()) {
  s_->file = std::move(file);
  s_->fabbrica = std::move(fabbrica);
  if (incornicia && std::any_of(s_->file.begin(), s_->file.end(), [](const File& f) { return f.cornice > 0; })) {
    s_->fabbrica_cornice = std::move(incornicia);
    s_->esiti.resize(s_->file.size());
  }
  s_->tabella_propria = tabella_propria;
  s_->posti = std::vector<Posto>(s_->file.size());
  s_->limite = std::max(limite_bytes, PEZZO);
  if (thread == 0) thread = fili::processori();
  thread = static_cast<unsigned>(std::min<std::size_t>(thread, std::max<std::size_t>(s_->file.size(), 1)));
  Stato* st = s_.get();
  for (unsigned t = 0; t < thread; ++t) {
    try {
      s_->lettori.emplace_back([st] { st->lavora(); });
    } catch (const std::exception&) {
      break;
    }
  }
  if (s_->lettori.empty()) {
    // No thread could be started: one reader all the same, or nothing moves.
    s_->lettori.emplace_back([st] { st->lavora(); });
  }
}

LetturaAnticipata::~LetturaAnticipata() {
  {
    std::lock_guard<std::mutex> l(s_->m);
    s_->stop = true;
  }
  s_->cv_lettori.notify_all();
  for (auto& t : s_->lettori) t.join();
}

LetturaAnticipata::Pezzo LetturaAnticipata::prossimo(std::size_t i) {
  Stato& s = *s_;
  s.corrente = PezzoLetto{};
  if (s.testa.load() != i) s.testa.store(i);
  s.sveglia_lettori(false);
  Posto& posto = s.posti[i];
  if (Stato::piccolo(s.file[i])) {
    if (!posto.pronto.load()) {
      s.sveglia_lettori(true);
      std::unique_lock<std::mutex> l(s.m);
      s.consumatore_attende.store(i);
      s.cv_consumatore.wait(l, [&] { return posto.pronto.load() || s.eccezione; });
      s.consumatore_attende.store(NESSUNO);
      if (!posto.pronto.load()) std::rethrow_exception(s.eccezione);
    }
    s.corrente = std::move(posto.unico);
  } else {
    std::unique_lock<std::mutex> l(s.m);
    // Stays in place while other files' queues come and go.
    std::vector<PezzoLetto>& coda = s.code[i];
    if (coda.empty()) {
      l.unlock();
      s.sveglia_lettori(true);
      l.lock();
    }
    if (coda.empty()) {
      s.consumatore_attende.store(i);
      s.cv_consumatore.wait(l, [&] { return !coda.empty() || s.eccezione; });
      s.consumatore_attende.store(NESSUNO);
      if (coda.empty()) std::rethrow_exception(s.eccezione);
    }
    const bool era_piena = coda.size() >= PEZZI_PER_FILE;
    s.corrente = std::move(coda.front());
    coda.erase(coda.begin());
    // Its reader has handed over its last piece and looks no more.
    if (s.corrente.fine) s.code.erase(i);
    l.unlock();
    // Room in this file's queue, for its reader.
    s.sveglia_lettori(era_piena);
  }
  Pezzo p;
  p.dati = std::span<const std::uint8_t>(s.corrente.dati, s.corrente.n);
  p.aperto = s.corrente.aperto;
  p.corto = s.corrente.corto;
  p.fine = s.corrente.fine;
  p.custode = s.corrente.lastra;
  p.incorniciati = s.corrente.incorniciati;
  return p;
}

LetturaAnticipata::Incorniciato LetturaAnticipata::incorniciato(std::size_t j) const { return s_->esiti[j]; }

}  // namespace parvex::strati
