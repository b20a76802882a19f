#include "strati/sincronia.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "comune/eccezioni.h"

namespace parvex::strati {

struct ScrittoreFileConSincronia::Stato {
  piattaforma::File* file = nullptr;
  std::size_t passo = 0;
  std::size_t dall_ultima = 0;  // bytes written since the last flush was asked for
  std::mutex m;
  std::condition_variable cv;
  bool richiesta = false;    // a flush is asked for
  bool in_corso = false;
  bool stop = false;
  std::optional<Errore> guasto;  // the first failed flush
  std::exception_ptr eccezione;  // what the thread met instead (memory exhausted, say)
  std::thread thread;

  void lavora() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [&] { return stop || richiesta; });
      if (stop) return;
      richiesta = false;
      in_corso = true;
      l.unlock();
      // Nothing met here ends the process: the closing gets it.
      Esito r;
      std::exception_ptr e;
      trattieni_eccezioni(e, [&] { r = file->sincronizza(); });
      l.lock();
      in_corso = false;
      if (e && !eccezione) eccezione = e;
      if (!r && !guasto) trattieni_eccezioni(eccezione, [&] { guasto = r.errore_da_passare(); });
      cv.notify_all();
    }
  }
};

ScrittoreFileConSincronia::ScrittoreFileConSincronia(piattaforma::File& f, std::size_t passo)
    : s_(std::make_unique<Stato>()) {
  s_->file = &f;
  s_->passo = passo;
  Stato* s = s_.get();
  try {
    s_->thread = std::thread([s] { s->lavora(); });
  } catch (const std::exception&) {
    // No flushing on the way: the owner's sync at the end does it all.
  }
}

ScrittoreFileConSincronia::~ScrittoreFileConSincronia() {
  {
    std::lock_guard<std::mutex> l(s_->m);
    s_->stop = true;
  }
  s_->cv.notify_all();
  if (s_->thread.joinable()) s_->thread.join();
}

Esito ScrittoreFileConSincronia::scrivi(std::span<const std::uint8_t> dati) {
  Stato& s = *s_;
  PARVEX_PROPAGA(s.file->scrivi(dati.data(), dati.size()));
  s.dall_ultima += dati.size();
  if (s.dall_ultima >= s.passo && s.thread.joinable()) {
    s.dall_ultima = 0;
    {
      std::lock_guard<std::mutex> l(s.m);
      s.richiesta = true;
    }
    s.cv.notify_all();
  }
  return {};
}

Esito ScrittoreFileConSincronia::chiudi() {
  Stato& s = *s_;
  std::unique_lock<std::mutex> l(s.m);
  s.richiesta = false;  // the owner's own sync does what it would have done
  s.cv.wait(l, [&] { return !s.in_corso; });
  if (s.guasto) return *s.guasto;
  if (s.eccezione) return errore_da_eccezione(s.eccezione);
  return {};
}

}  // namespace parvex::strati
