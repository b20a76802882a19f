/*
 * Each write is copied into a vector of its own and queued under one mutex; a single thread takes
 * the pieces in order and writes them below with the lock released. The byte count makes callers
 * wait when the queue is full, and drained vectors go back for reuse. A failure is stored once and
 * returned by whichever scrivi or chiudi comes next. Call chiudi before destruction, since the
 * destructor drops what is still queued.
 */
#include "strati/differito.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "comune/eccezioni.h"

namespace parvex::strati {

struct ScrittoreDifferito::Stato {
  Scrittore* sotto = nullptr;
  std::size_t limite = 0;
  std::mutex m;
  std::condition_variable cv_dati, cv_spazio;
  std::deque<std::vector<std::uint8_t>> coda;
  // Pieces written, kept for the next copies: fresh memory for every piece
  // costs more than the copy itself.
  std::vector<std::vector<std::uint8_t>> liberi;
  // Includes the piece being written, because lavora subtracts its size only after the write
  // returns.
  std::size_t in_coda = 0;
  bool scrivendo = false;  // the thread holds a piece it is writing
  bool stop = false;
  std::optional<Errore> guasto;
  std::exception_ptr eccezione;  // what the thread met instead (memory exhausted, say)
  std::thread thread;

  // The first failure, the writes' own or what the thread met; the lock held.
  std::optional<Errore> fallimento() const {
    if (guasto) return guasto;
    if (eccezione) return errore_da_eccezione(eccezione);
    return std::nullopt;
  }

  void lavora() {
    for (;;) {
      std::vector<std::uint8_t> pezzo;
      {
        std::unique_lock<std::mutex> l(m);
        cv_dati.wait(l, [&] { return stop || !coda.empty(); });
        if (stop) return;
        pezzo = std::move(coda.front());
        coda.pop_front();
        scrivendo = true;
      }
      Esito r;
      bool saltare;
      {
        std::lock_guard<std::mutex> l(m);
        // After a failure the queued pieces are still taken and subtracted, but no longer written.
        saltare = guasto || eccezione;
      }
      // Nothing met here ends the process: the writer's caller gets it.
      std::exception_ptr e;
      if (!saltare) trattieni_eccezioni(e, [&] { r = sotto->scrivi(std::span<const std::uint8_t>(pezzo)); });
      {
        std::lock_guard<std::mutex> l(m);
        if (e && !eccezione) eccezione = e;
        if (!r && !guasto) trattieni_eccezioni(eccezione, [&] { guasto = r.errore_da_passare(); });
        in_coda -= pezzo.size();
        scrivendo = false;
        if (liberi.size() < 16) liberi.push_back(std::move(pezzo));
      }
      cv_spazio.notify_all();
    }
  }
};

ScrittoreDifferito::ScrittoreDifferito(Scrittore& sotto, std::size_t limite_bytes) : s_(std::make_unique<Stato>()) {
  s_->sotto = &sotto;
  s_->limite = limite_bytes;
  // Room for the 16 vectors lavora may keep, so its push_back under the lock never has to
  // allocate.
  s_->liberi.reserve(16);
  Stato* s = s_.get();
  s_->thread = std::thread([s] { s->lavora(); });
}

ScrittoreDifferito::~ScrittoreDifferito() {
  {
    std::lock_guard<std::mutex> l(s_->m);
    s_->stop = true;
  }
  s_->cv_dati.notify_all();
  s_->thread.join();
}

Esito ScrittoreDifferito::scrivi(std::span<const std::uint8_t> dati) {
  Stato& s = *s_;
  if (dati.empty()) {
    std::lock_guard<std::mutex> l(s.m);
    if (auto f = s.fallimento()) return *f;
    return {};
  }
  std::vector<std::uint8_t> pezzo;
  {
    std::lock_guard<std::mutex> l(s.m);
    if (!s.liberi.empty()) {
      pezzo = std::move(s.liberi.back());
      s.liberi.pop_back();
    }
  }
  pezzo.assign(dati.begin(), dati.end());
  {
    std::unique_lock<std::mutex> l(s.m);
    // An empty count admits a piece larger than the limit, which would otherwise wait for ever:
    // with a limit of 8 MiB, a 10 MiB piece waits for 0 and goes in alone, while 2 MiB joins 6 MiB
    // at once.
    s.cv_spazio.wait(l, [&] { return s.guasto || s.eccezione || s.in_coda == 0 || s.in_coda + pezzo.size() <= s.limite; });
    if (auto f = s.fallimento()) return *f;
    s.in_coda += pezzo.size();
    s.coda.push_back(std::move(pezzo));
  }
  s.cv_dati.notify_one();
  return {};
}

Esito ScrittoreDifferito::chiudi() {
  Stato& s = *s_;
  std::unique_lock<std::mutex> l(s.m);
  // An empty queue is not enough: the last piece leaves it before its write has finished.
  s.cv_spazio.wait(l, [&] { return s.guasto || s.eccezione || (s.coda.empty() && !s.scrivendo); });
  if (auto f = s.fallimento()) return *f;
  return {};
}

}  // namespace parvex::strati
