#include "esporta/lettura_anticipata.h"

#include <algorithm>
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
constexpr std::size_t PEZZI_PER_FILE = 8;   // pieces of one file waiting at most

struct PezzoLetto {
  std::unique_ptr<std::uint8_t[]> dati;
  std::size_t n = 0;
  bool aperto = true;
  bool corto = false;
  bool fine = false;
};

}  // namespace

struct LetturaAnticipata::Stato {
  std::vector<File> file;
  std::size_t limite = 0;
  std::mutex m;
  std::condition_variable cv_lettori, cv_consumatore;
  std::vector<std::deque<PezzoLetto>> code;  // per file, the pieces read and not yet taken
  std::size_t prossimo_da_leggere = 0;       // next file a reader takes
  std::size_t testa = 0;                     // the file the consumer is on
  std::size_t in_volo = 0;                   // bytes read and not yet taken
  bool stop = false;
  PezzoLetto corrente;                       // the piece handed out last
  std::vector<std::thread> lettori;

  // A piece may be read when its file has room and the bound allows it; the
  // file the consumer waits for is never held back by the bound, so the
  // consumer always gets on.
  bool puo_leggere(std::size_t i, std::size_t n) const {
    if (stop) return true;
    if (code[i].size() >= PEZZI_PER_FILE) return false;
    return i == testa || in_volo + n <= limite;
  }

  void consegna(std::size_t i, PezzoLetto p) {
    {
      std::lock_guard<std::mutex> l(m);
      in_volo += p.n;
      code[i].push_back(std::move(p));
    }
    cv_consumatore.notify_one();
  }

  void leggi_file(std::size_t i) {
    const File& f = file[i];
    auto aperto = pf::File::apri(f.percorso, pf::File::Modo::lettura);
    if (!aperto) {
      PezzoLetto p;
      p.aperto = false;
      p.fine = true;
      consegna(i, std::move(p));
      return;
    }
    std::uint64_t rimanenti = f.bytes;
    do {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rimanenti, PEZZO));
      {
        std::unique_lock<std::mutex> l(m);
        cv_lettori.wait(l, [&] { return puo_leggere(i, n); });
        if (stop) return;
      }
      PezzoLetto p;
      p.dati = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(n, 1));
      while (p.n < n) {
        auto r = aperto->leggi(p.dati.get() + p.n, n - p.n);
        if (!r || *r == 0) {
          // Shrunk, or unreadable from here on.
          p.corto = true;
          break;
        }
        p.n += *r;
      }
      rimanenti -= p.n;
      p.fine = p.corto || rimanenti == 0;
      const bool fine = p.fine;
      consegna(i, std::move(p));
      if (fine) return;
    } while (true);
  }

  void lavora() {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard<std::mutex> l(m);
        if (stop || prossimo_da_leggere >= file.size()) return;
        i = prossimo_da_leggere++;
      }
      leggi_file(i);
    }
  }
};

LetturaAnticipata::LetturaAnticipata(std::vector<File> file, unsigned thread, std::size_t limite_bytes)
    : s_(std::make_unique<Stato>()) {
  s_->file = std::move(file);
  s_->limite = std::max(limite_bytes, PEZZO);
  s_->code.resize(s_->file.size());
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
  std::unique_lock<std::mutex> l(s.m);
  if (s.corrente.dati) s.in_volo -= s.corrente.n;
  s.corrente = PezzoLetto{};
  if (s.testa != i) {
    s.testa = i;
    s.cv_lettori.notify_all();
  }
  s.cv_consumatore.wait(l, [&] { return !s.code[i].empty(); });
  s.corrente = std::move(s.code[i].front());
  s.code[i].pop_front();
  l.unlock();
  s.cv_lettori.notify_all();
  Pezzo p;
  p.dati = std::span<const std::uint8_t>(s.corrente.dati.get(), s.corrente.n);
  p.aperto = s.corrente.aperto;
  p.corto = s.corrente.corto;
  p.fine = s.corrente.fine;
  return p;
}

}  // namespace parvex
