#pragma once
// The bottom of a writing stack whose file is synced once whole: while the
// bytes come, what is already written is flushed to the disk on a thread of
// its own, every `passo` bytes, so that the disk works beside the rest of
// the stack and the sync at the end finds little left to write.

#include <memory>

#include "strati/flusso.h"

namespace parvex::strati {

class ScrittoreFileConSincronia final : public Scrittore {
 public:
  static constexpr std::size_t PASSO = 32u << 20;

  explicit ScrittoreFileConSincronia(piattaforma::File& f, std::size_t passo = PASSO);
  // Waits for a flush in progress.
  ~ScrittoreFileConSincronia() override;
  ScrittoreFileConSincronia(const ScrittoreFileConSincronia&) = delete;
  ScrittoreFileConSincronia& operator=(const ScrittoreFileConSincronia&) = delete;

  using Scrittore::scrivi;
  // Writes through to the file; never waits for a flush.
  Esito scrivi(std::span<const std::uint8_t> dati) override;
  // Waits for the flush in progress and gives the first failure of one. The
  // file itself is not synced here: its owner syncs it after its last write.
  Esito chiudi() override;

  struct Stato;

 private:
  std::unique_ptr<Stato> s_;
};

}  // namespace parvex::strati
