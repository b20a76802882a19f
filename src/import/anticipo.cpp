#include "import/anticipo.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace parvex::import {

namespace {
constexpr std::size_t BLOCCO = 256 * 1024;
constexpr std::size_t PROFONDITA = 32;
}  // namespace

// Reads the stream below on a thread of its own, a bounded number of blocks
// ahead of the consumer. Errors of the stream below are handed out in order,
// after the data that came before them. Releasing it stops and joins the
// thread (after the read in progress, if any).
class FlussoAnticipato::Anticipo final : public strati::Lettore {
 public:
  // The blocks are made as the thread first needs them: a small archive
  // costs one, not the whole depth.
  Anticipo(strati::Lettore& sotto, std::size_t blocco, std::size_t profondita)
      : sotto_(sotto), blocco_(blocco), da_fare_(profondita) {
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
      if (!corrente_.dati.empty()) liberi_.push_back(std::move(corrente_.dati));
      cv_.notify_all();
      cv_.wait(l, [&] { return !pieni_.empty(); });
      corrente_ = std::move(pieni_.front());
      pieni_.pop_front();
    }
    const std::size_t n = std::min(d.size(), corrente_.n - corrente_.pos);
    std::memcpy(d.data(), corrente_.dati.data() + corrente_.pos, n);
    corrente_.pos += n;
    return n;
  }

 private:
  struct Pezzo {
    std::vector<std::uint8_t> dati;
    std::size_t n = 0, pos = 0;
    bool fine = false;
    std::optional<Errore> errore;
  };

  void produci() {
    for (;;) {
      std::vector<std::uint8_t> buf;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return stop_ || !liberi_.empty() || da_fare_ > 0; });
        if (stop_) return;
        if (!liberi_.empty()) {
          buf = std::move(liberi_.back());
          liberi_.pop_back();
        } else {
          --da_fare_;
        }
      }
      if (buf.empty()) buf.resize(blocco_);
      Pezzo p;
      auto r = strati::leggi_pieno(sotto_, buf);
      if (!r) {
        p.fine = true;
        p.errore = r.errore_da_passare();
      } else {
        p.n = *r;
        p.fine = *r < buf.size();  // a short read is the end of the stream
      }
      p.dati = std::move(buf);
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

  strati::Lettore& sotto_;
  const std::size_t blocco_;
  std::size_t da_fare_;  // blocks not made yet
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Pezzo> pieni_;
  std::vector<std::vector<std::uint8_t>> liberi_;
  Pezzo corrente_;
  bool stop_ = false;
  std::thread thread_;
};

FlussoAnticipato::FlussoAnticipato(std::unique_ptr<FlussoArchivio> flusso)
    : flusso_(std::move(flusso)), anticipo_(std::make_unique<Anticipo>(*flusso_, BLOCCO, PROFONDITA)) {}

// The thread stops before the stream it reads is closed.
FlussoAnticipato::~FlussoAnticipato() { anticipo_.reset(); }

Risultato<std::size_t> FlussoAnticipato::leggi(std::span<std::uint8_t> dati) { return anticipo_->leggi(dati); }

Esito FlussoAnticipato::leggi_fino_alla_fine() {
  std::vector<std::uint8_t> scarto(64 * 1024);
  for (;;) {
    auto n = anticipo_->leggi(scarto);
    if (!n) return n.errore_da_passare();
    if (*n == 0) break;
  }
  // The thread has handed out the end and reads nothing more: the layers
  // below are this caller's again.
  return flusso_->leggi_resto_cifrato();
}

std::unique_ptr<strati::Lettore> leggi_in_anticipo(strati::Lettore& sotto) {
  return std::make_unique<FlussoAnticipato::Anticipo>(sotto, BLOCCO, PROFONDITA);
}

Risultato<std::unique_ptr<FlussoAnticipato>> apri_archivio_anticipato(const std::filesystem::path& archivio,
                                                                      std::string_view password,
                                                                      SessioneArchivio* sessione) {
  auto f = apri_archivio(archivio, password, sessione);
  if (!f) return f.errore_da_passare();
  return std::make_unique<FlussoAnticipato>(std::move(*f));
}

}  // namespace parvex::import
