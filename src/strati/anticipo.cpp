#include "strati/anticipo.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "comune/eccezioni.h"
#include "piattaforma/memoria.h"

namespace parvex::strati {

namespace {

// Reads the stream below on a thread of its own, a bounded number of blocks
// ahead of the consumer. Errors of the stream below are handed out in order,
// after the data that came before them. Releasing it stops and joins the
// thread (after the read in progress, if any).
class Anticipo final : public Lettore {
 public:
  // The blocks are made as the thread first needs them: a small archive
  // costs one, not the whole depth.
  Anticipo(Lettore& sotto, std::size_t blocco, std::size_t profondita)
      : sotto_(sotto), blocco_(blocco), profondita_(profondita), da_fare_(profondita) {
    thread_ = std::thread([this] { produci(); });
  }
  ~Anticipo() override {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  Risultato<std::size_t> leggi(std::span<std::uint8_t> d) override {
    if (d.empty()) return std::size_t{0};
    while (corrente_.pos == corrente_.n) {
      if (corrente_.fine) {
        if (corrente_.errore) return *corrente_.errore;
        return std::size_t{0};
      }
      std::unique_lock<std::mutex> l(m_);
      if (corrente_.dati) liberi_.push_back(corrente_.dati);
      cv_.notify_all();
      cv_.wait(l, [&] { return !pieni_.empty() || eccezione_; });
      if (pieni_.empty()) {
        // What the thread met (memory exhausted, say) ends the stream,
        // after the data that came before it.
        corrente_ = Pezzo{};
        corrente_.fine = true;
        corrente_.errore = errore_da_eccezione(eccezione_);
        continue;
      }
      corrente_ = std::move(pieni_.front());
      pieni_.pop_front();
    }
    const std::size_t n = std::min(d.size(), corrente_.n - corrente_.pos);
    std::memcpy(d.data(), corrente_.dati + corrente_.pos, n);
    corrente_.pos += n;
    return n;
  }

 private:
  struct Pezzo {
    std::uint8_t* dati = nullptr;  // a block of memoria_
    std::size_t n = 0, pos = 0;
    bool fine = false;
    std::optional<Errore> errore;
  };

  // Nothing met on the thread ends the process: the reader hands it out.
  void produci() {
    std::exception_ptr e;
    trattieni_eccezioni(e, [&] { produci_blocchi(); });
    if (!e) return;
    {
      std::lock_guard<std::mutex> l(m_);
      eccezione_ = e;
    }
    cv_.notify_all();
  }

  void produci_blocchi() {
    for (;;) {
      std::uint8_t* buf = nullptr;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return stop_ || !liberi_.empty() || da_fare_ > 0; });
        if (stop_) return;
        if (!liberi_.empty()) {
          buf = liberi_.back();
          liberi_.pop_back();
        } else {
          --da_fare_;
        }
      }
      if (!buf) {
        // The whole depth at once, on huge pages (memoria.h); its pages are
        // touched as the blocks are first filled.
        if (!memoria_) memoria_ = piattaforma::MemoriaGrande(blocco_ * profondita_);
        buf = memoria_.dati() + fatti_++ * blocco_;
      }
      Pezzo p;
      auto r = leggi_pieno(sotto_, std::span<std::uint8_t>(buf, blocco_));
      if (!r) {
        p.fine = true;
        p.errore = r.errore_da_passare();
      } else {
        p.n = *r;
        p.fine = *r < blocco_;  // a short read is the end of the stream
      }
      p.dati = buf;
      const bool ultimo = p.fine;
      {
        std::lock_guard<std::mutex> l(m_);
        if (p.fine && p.n > 0) {
          // The data first, then the end (or the error) as a piece of its own.
          Pezzo coda;
          coda.fine = true;
          coda.errore = std::move(p.errore);
          p.fine = false;
          p.errore.reset();
          pieni_.push_back(std::move(p));
          pieni_.push_back(std::move(coda));
        } else {
          pieni_.push_back(std::move(p));
        }
      }
      cv_.notify_all();
      if (ultimo) return;
    }
  }

  Lettore& sotto_;
  const std::size_t blocco_, profondita_;
  std::size_t da_fare_;  // blocks not made yet
  piattaforma::MemoriaGrande memoria_;  // the blocks, made by the thread
  std::size_t fatti_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Pezzo> pieni_;
  std::vector<std::uint8_t*> liberi_;
  Pezzo corrente_;
  bool stop_ = false;
  std::exception_ptr eccezione_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Lettore> leggi_in_anticipo(Lettore& sotto, std::size_t blocco, std::size_t profondita) {
  return std::make_unique<Anticipo>(sotto, blocco, profondita);
}

}  // namespace parvex::strati
