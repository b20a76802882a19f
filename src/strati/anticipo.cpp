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

// The blocks' memory is asked of the system this many blocks at a time: a
// deep read-ahead whose blocks are mostly not needed takes no more than it
// uses (on Windows, memory asked for is counted against the system's limit
// at once).
constexpr std::size_t PEZZO_MEMORIA = 256;

// Reads the stream below on a thread of its own, a bounded number of blocks
// ahead of the consumer. Errors of the stream below are handed out in order,
// after the data that came before them. Releasing it stops and joins the
// thread (after the read in progress, if any).
class Anticipo final : public Lettore {
 public:
  // The blocks are made as the thread first needs them: a small archive
  // costs one, not the whole depth.
  Anticipo(Lettore& sotto, std::size_t blocco, std::size_t profondita, std::size_t avanti)
      : sotto_(sotto),
        blocco_(blocco),
        profondita_(profondita),
        avanti_(std::max<std::size_t>(1, avanti)),
        c_(std::make_shared<Condiviso>()) {
    c_->da_fare = profondita;
    thread_ = std::thread([this] { produci(); });
  }
  ~Anticipo() override {
    {
      std::lock_guard<std::mutex> l(c_->m);
      c_->stop = true;
    }
    c_->cv.notify_all();
    thread_.join();
    // Blocks lent and still held keep the memory (c_) until they come back.
  }

  Risultato<std::size_t> leggi(std::span<std::uint8_t> d) override {
    if (d.empty()) return std::size_t{0};
    auto pronto = prepara();
    if (!pronto) return pronto.errore_da_passare();
    if (!*pronto) return std::size_t{0};
    const std::size_t n = std::min(d.size(), corrente_.n - corrente_.pos);
    std::memcpy(d.data(), corrente_.dati + corrente_.pos, n);
    corrente_.pos += n;
    return n;
  }

  Risultato<std::optional<Prestito>> presta(std::size_t massimo) override {
    if (massimo == 0) return std::optional<Prestito>{Prestito{}};
    auto pronto = prepara();
    if (!pronto) return pronto.errore_da_passare();
    if (!*pronto) return std::optional<Prestito>{Prestito{}};
    const std::size_t n = std::min(massimo, corrente_.n - corrente_.pos);
    Prestito p{std::span<const std::uint8_t>(corrente_.dati + corrente_.pos, n), corrente_.guardia};
    corrente_.pos += n;
    return std::optional<Prestito>{std::move(p)};
  }

 private:
  // What the reader, its thread and every lent block share: a block lent
  // out comes back to `liberi` when its last holder lets go, which may be
  // after the reader is gone; the memory lives as long as any of them.
  struct Condiviso {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint8_t*> liberi;
    std::size_t da_fare = 0;  // blocks not made yet
    bool stop = false;
    // The blocks, made by the thread a piece of PEZZO_MEMORIA blocks at a
    // time, as it first needs them.
    std::vector<piattaforma::MemoriaGrande> memoria;
  };

  struct Pezzo {
    std::uint8_t* dati = nullptr;  // a block of the shared memory
    std::size_t n = 0, pos = 0;
    bool fine = false;
    std::optional<Errore> errore;
    // The consumer's hold on its block, shared with the bytes lent from it;
    // the block is read into again only once all of them have let go.
    std::shared_ptr<const void> guardia;
  };

  // Gives the block back to the thread once nothing holds it.
  struct Ritorno {
    std::shared_ptr<Condiviso> c;
    void operator()(std::uint8_t* b) const {
      {
        std::lock_guard<std::mutex> l(c->m);
        c->liberi.push_back(b);
      }
      c->cv.notify_all();
    }
  };

  // A block with unread bytes in corrente_ (true), or the end of the stream
  // (false); the stream's error after the data that came before it.
  Risultato<bool> prepara() {
    while (corrente_.pos == corrente_.n) {
      if (corrente_.fine) {
        if (corrente_.errore) return *corrente_.errore;
        return false;
      }
      // Let go of the block read to its end first: its return takes the lock.
      corrente_.guardia.reset();
      std::unique_lock<std::mutex> l(c_->m);
      c_->cv.wait(l, [&] { return !pieni_.empty() || eccezione_; });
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
      const bool aspetta = pieni_.size() + 1 >= avanti_;  // the thread may be waiting for this room
      l.unlock();
      if (aspetta) c_->cv.notify_all();
      if (corrente_.dati) corrente_.guardia = std::shared_ptr<std::uint8_t>(corrente_.dati, Ritorno{c_});
    }
    return true;
  }

  // Nothing met on the thread ends the process: the reader hands it out.
  void produci() { consegna_eccezioni(c_->m, eccezione_, c_->cv, [&] { produci_blocchi(); }); }

  void produci_blocchi() {
    for (;;) {
      std::uint8_t* buf = nullptr;
      {
        std::unique_lock<std::mutex> l(c_->m);
        c_->cv.wait(l, [&] {
          return c_->stop || (pieni_.size() < avanti_ && (!c_->liberi.empty() || c_->da_fare > 0));
        });
        if (c_->stop) return;
        if (!c_->liberi.empty()) {
          buf = c_->liberi.back();
          c_->liberi.pop_back();
        } else {
          --c_->da_fare;
        }
      }
      if (!buf) {
        // Up to PEZZO_MEMORIA blocks at once, on huge pages (memoria.h);
        // their pages are touched as the blocks are first filled.
        const std::size_t nel_pezzo = fatti_ % PEZZO_MEMORIA;
        if (nel_pezzo == 0)
          c_->memoria.emplace_back(blocco_ * std::min(PEZZO_MEMORIA, profondita_ - fatti_));
        buf = c_->memoria.back().dati() + nel_pezzo * blocco_;
        ++fatti_;
      }
      // The block filled, up to the stream's end or its error: what came
      // before an error is handed out before it.
      Pezzo p;
      while (p.n < blocco_) {
        auto r = sotto_.leggi(std::span<std::uint8_t>(buf + p.n, blocco_ - p.n));
        if (!r) {
          p.errore = r.errore_da_passare();
          break;
        }
        if (*r == 0) break;
        p.n += *r;
      }
      p.fine = p.errore || p.n < blocco_;  // a short read is the end of the stream
      p.dati = buf;
      const bool ultimo = p.fine;
      {
        std::lock_guard<std::mutex> l(c_->m);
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
      c_->cv.notify_all();
      if (ultimo) return;
    }
  }

  Lettore& sotto_;
  const std::size_t blocco_, profondita_;
  const std::size_t avanti_;  // blocks read and not yet taken, at most
  std::shared_ptr<Condiviso> c_;
  std::size_t fatti_ = 0;         // the thread's
  std::deque<Pezzo> pieni_;       // under c_->m
  Pezzo corrente_;                // the consumer's
  std::exception_ptr eccezione_;  // under c_->m
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Lettore> leggi_in_anticipo(Lettore& sotto, std::size_t blocco, std::size_t profondita,
                                           std::size_t avanti) {
  return std::make_unique<Anticipo>(sotto, blocco, profondita, std::min(avanti, profondita));
}

}  // namespace parvex::strati
