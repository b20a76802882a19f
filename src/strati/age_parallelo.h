#pragma once
// The age layer's parallel machines, behind the stream of age.cpp: the
// payload encrypted and decrypted a batch of chunks at a time on worker
// threads, with the bytes, and the errors in their order, of the stream that
// goes one chunk at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "comune/risultato.h"
#include "strati/flusso.h"

namespace parvex::strati {

// The caller's thread fills batches and hands them out; each worker
// encrypts whole batches with a cipher handle of its own; one more thread
// writes the encrypted batches, in order, to `sotto`.
class CifraturaParallela {
 public:
  // Starts `thread` workers and the writer, each worker with a handle under
  // the payload key `chiave`; nullptr when not even one worker could be
  // started. The payload goes to `sotto` after what is written there already.
  static std::unique_ptr<CifraturaParallela> avvia(Scrittore& sotto, std::span<const std::uint8_t, 32> chiave,
                                                   unsigned thread);
  virtual ~CifraturaParallela() = default;
  // The plaintext, taken in; the first failure of the threads comes back
  // from a later call.
  virtual Esito scrivi(std::span<const std::uint8_t> dati) = 0;
  // Hands out the last batch and waits until every batch is written.
  virtual Esito chiudi() = 0;
};

// The payload decrypted ahead, for the passes that read it whole: one
// thread reads the chunks from below in batches, workers authenticate and
// decrypt whole batches each with a cipher handle of their own, and the
// reader takes them in order.
class DecifraturaParallela {
 public:
  // Reads the raw payload: what the header left over first, then the stream.
  using LeggiPieno = std::function<Risultato<std::size_t>(std::span<std::uint8_t>)>;
  // nullptr when not even one worker could be started.
  static std::unique_ptr<DecifraturaParallela> avvia(LeggiPieno leggi_pieno, std::span<const std::uint8_t, 32> chiave,
                                                     unsigned thread);
  // Releasing it stops and joins its threads.
  virtual ~DecifraturaParallela() = default;
  // The payload's next chunk (the `contatore`-th) as the chunk-by-chunk
  // reading takes it, with the same errors; `ultimo` tells whether it is the
  // final one, and `guasto` gets what comes after a final chunk. The span
  // stays valid until the next call.
  virtual Risultato<std::span<const std::uint8_t>> prossimo_blocco(std::uint64_t contatore, bool& ultimo,
                                                                   std::optional<std::string>& guasto) = 0;
};

}  // namespace parvex::strati
