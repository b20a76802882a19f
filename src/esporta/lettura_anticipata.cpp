#include "esporta/lettura_anticipata.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "piattaforma/piattaforma.h"

namespace parvex {

namespace {

namespace pf = piattaforma;

constexpr std::size_t PEZZO = 1 << 20;      // bytes of one read of a large file
constexpr std::size_t PEZZI_PER_FILE = 8;   // pieces of one large file waiting at most
constexpr std::size_t FILE_PER_GIRO = 32;   // small files a reader takes at once
constexpr std::size_t NESSUNO = static_cast<std::size_t>(-1);

struct PezzoLetto {
  std::unique_ptr<std::uint8_t[]> dati;
  std::size_t n = 0;
  bool aperto = true;
  bool corto = false;
  bool fine = false;
};

// One file on its way. A small file (one piece) is handed over through
// `unico` and `pronto`, without a lock; a large one through `coda`, under
// the lock.
struct Posto {
  std::atomic<bool> pronto{false};
  PezzoLetto unico;
  std::deque<PezzoLetto> coda;
};

}  // namespace

struct LetturaAnticipata::Stato {
  std::vector<File> file;
  std::vector<Posto> posti;
  std::size_t limite = 0;

  std::mutex m;
  std::condition_variable cv_lettori, cv_consumatore;
  std::size_t prossimo_da_leggere = 0;  // under m
  std::atomic<std::size_t> testa{0};    // the file the consumer is on
  std::atomic<std::size_t> in_volo{0};  // bytes read and not yet taken
  std::atomic<std::size_t> lettori_in_attesa{0};
  std::atomic<std::size_t> consumatore_attende{NESSUNO};
  std::atomic<bool> stop{false};
  PezzoLetto corrente;  // the piece handed out last
  std::vector<std::thread> lettori;

  static bool piccolo(const File& f) { return f.bytes <= PEZZO; }

  // Waits until `n` more bytes fit the bound, or the first file `i` is the
  // one the consumer waits for (it is never held back, so the consumer
  // always gets on). False when stopping.
  bool attendi_spazio(std::size_t i, std::size_t n) {
    auto puo = [&] { return stop || i == testa || in_volo + n <= limite; };
    if (puo()) return !stop;
    std::unique_lock<std::mutex> l(m);
    ++lettori_in_attesa;
    cv_lettori.wait(l, puo);
    --lettori_in_attesa;
    return !stop;
  }

  void sveglia_lettori() {
    if (lettori_in_attesa.load() == 0) return;
    { std::lock_guard<std::mutex> l(m); }
    cv_lettori.notify_all();
  }

  void sveglia_consumatore(std::size_t i) {
    if (consumatore_attende.load() != i) return;
    { std::lock_guard<std::mutex> l(m); }
    cv_consumatore.notify_one();
  }

  static PezzoLetto leggi(pf::File& f, std::size_t n) {
    PezzoLetto p;
    p.dati = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(n, 1));
    while (p.n < n) {
      auto r = f.leggi(p.dati.get() + p.n, n - p.n);
      if (!r || *r == 0) {
        // Shrunk, or unreadable from here on.
        p.corto = true;
        break;
      }
      p.n += *r;
    }
    return p;
  }

  void consegna_piccolo(std::size_t i, PezzoLetto p) {
    p.fine = true;
    in_volo += p.n;
    posti[i].unico = std::move(p);
    posti[i].pronto.store(true);
    sveglia_consumatore(i);
  }

  void leggi_piccolo(std::size_t i) {
    auto f = pf::File::apri(file[i].percorso, pf::File::Modo::lettura);
    if (!f) {
      PezzoLetto p;
      p.aperto = false;
      return consegna_piccolo(i, std::move(p));
    }
    consegna_piccolo(i, leggi(*f, static_cast<std::size_t>(file[i].bytes)));
  }

  void leggi_grande(std::size_t i) {
    auto consegna = [&](PezzoLetto p) {
      {
        std::lock_guard<std::mutex> l(m);
        in_volo += p.n;
        posti[i].coda.push_back(std::move(p));
      }
      sveglia_consumatore(i);
    };
    auto f = pf::File::apri(file[i].percorso, pf::File::Modo::lettura);
    if (!f) {
      PezzoLetto p;
      p.aperto = false;
      p.fine = true;
      return consegna(std::move(p));
    }
    std::uint64_t rimanenti = file[i].bytes;
    for (;;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rimanenti, PEZZO));
      if (!attendi_spazio(i, n)) return;
      {
        std::unique_lock<std::mutex> l(m);
        ++lettori_in_attesa;
        cv_lettori.wait(l, [&] { return stop || posti[i].coda.size() < PEZZI_PER_FILE; });
        --lettori_in_attesa;
        if (stop) return;
      }
      PezzoLetto p = leggi(*f, n);
      rimanenti -= p.n;
      p.fine = p.corto || rimanenti == 0;
      const bool fine = p.fine;
      consegna(std::move(p));
      if (fine) return;
    }
  }

  void lavora() {
    for (;;) {
      std::size_t da, a, bytes = 0;
      {
        std::lock_guard<std::mutex> l(m);
        if (stop || prossimo_da_leggere >= file.size()) return;
        da = prossimo_da_leggere;
        a = da + 1;
        if (piccolo(file[da])) {
          bytes = static_cast<std::size_t>(file[da].bytes);
          while (a < file.size() && a - da < FILE_PER_GIRO && piccolo(file[a]) && bytes + file[a].bytes <= PEZZO)
            bytes += static_cast<std::size_t>(file[a++].bytes);
        }
        prossimo_da_leggere = a;
      }
      if (!piccolo(file[da])) {
        leggi_grande(da);
        continue;
      }
      if (!attendi_spazio(da, bytes)) return;
      for (std::size_t i = da; i < a; ++i) leggi_piccolo(i);
    }
  }
};

LetturaAnticipata::LetturaAnticipata(std::vector<File> file, unsigned thread, std::size_t limite_bytes)
    : s_(std::make_unique<Stato>()) {
  s_->file = std::move(file);
  s_->posti = std::vector<Posto>(s_->file.size());
  s_->limite = std::max(limite_bytes, PEZZO);
  if (thread == 0) thread = std::max(1u, std::thread::hardware_concurrency());
  thread = static_cast<unsigned>(std::min<std::size_t>(thread, std::max<std::size_t>(s_->file.size(), 1)));
  Stato* st = s_.get();
  for (unsigned t = 0; t < thread; ++t) {
    try {
      s_->lettori.emplace_back([st] { st->lavora(); });
    } catch (const std::system_error&) {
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
  if (s.corrente.n) s.in_volo -= s.corrente.n;
  s.corrente = PezzoLetto{};
  if (s.testa.load() != i) s.testa.store(i);
  s.sveglia_lettori();
  Posto& posto = s.posti[i];
  if (Stato::piccolo(s.file[i])) {
    if (!posto.pronto.load()) {
      std::unique_lock<std::mutex> l(s.m);
      s.consumatore_attende.store(i);
      s.cv_consumatore.wait(l, [&] { return posto.pronto.load(); });
      s.consumatore_attende.store(NESSUNO);
    }
    s.corrente = std::move(posto.unico);
  } else {
    std::unique_lock<std::mutex> l(s.m);
    if (posto.coda.empty()) {
      s.consumatore_attende.store(i);
      s.cv_consumatore.wait(l, [&] { return !posto.coda.empty(); });
      s.consumatore_attende.store(NESSUNO);
    }
    s.corrente = std::move(posto.coda.front());
    posto.coda.pop_front();
    l.unlock();
    // Room in this file's queue.
    s.sveglia_lettori();
  }
  Pezzo p;
  p.dati = std::span<const std::uint8_t>(s.corrente.dati.get(), s.corrente.n);
  p.aperto = s.corrente.aperto;
  p.corto = s.corrente.corto;
  p.fine = s.corrente.fine;
  return p;
}

}  // namespace parvex
