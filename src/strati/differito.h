#pragma once
// A stream written behind on a thread of its own: `scrivi` copies the bytes
// into a bounded queue and returns, and the thread hands them, in order, to
// the stream below. Between the gzip layer and the age layer it lets the
// encryption and the file's writes run beside the thread that frames and
// hands out the data.
//
// The first failure of the stream below comes back, unchanged, from a later
// `scrivi` or from `chiudi`; after it nothing more is written.

#include <memory>

#include "strati/flusso.h"

namespace parvex::strati {

class ScrittoreDifferito final : public Scrittore {
 public:
  // `limite_bytes`: bytes queued at most (the writer waits beyond it).
  explicit ScrittoreDifferito(Scrittore& sotto, std::size_t limite_bytes = 8u << 20);
  // Stops the thread after the write in progress; what is still queued is dropped.
  ~ScrittoreDifferito() override;
  ScrittoreDifferito(const ScrittoreDifferito&) = delete;
  ScrittoreDifferito& operator=(const ScrittoreDifferito&) = delete;

  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> dati) override;
  // Waits until everything queued is written; the stream below stays open.
  Esito chiudi() override;

  struct Stato;

 private:
  std::unique_ptr<Stato> s_;
};

}  // namespace parvex::strati
