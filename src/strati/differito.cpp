#include "strati/differito.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
  std::size_t in_coda = 0;
  bool scrivendo = false;  // the thread holds a piece it is writing
  bool stop = false;
  std::optional<Errore> guasto;
  std::thread thread;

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
        saltare = guasto.has_value();
      }
      if (!saltare) r = sotto->scrivi(std::span<const std::uint8_t>(pezzo));
      {
        std::lock_guard<std::mutex> l(m);
        if (!r && !guasto) guasto = r.errore_da_passare();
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
    if (s.guasto) return *s.guasto;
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
    s.cv_spazio.wait(l, [&] { return s.guasto || s.in_coda == 0 || s.in_coda + pezzo.size() <= s.limite; });
    if (s.guasto) return *s.guasto;
    s.in_coda += pezzo.size();
    s.coda.push_back(std::move(pezzo));
  }
  s.cv_dati.notify_one();
  return {};
}

Esito ScrittoreDifferito::chiudi() {
  Stato& s = *s_;
  std::unique_lock<std::mutex> l(s.m);
  s.cv_spazio.wait(l, [&] { return s.guasto || (s.coda.empty() && !s.scrivendo); });
  if (s.guasto) return *s.guasto;
  return {};
}

}  // namespace parvex::strati
