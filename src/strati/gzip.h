#pragma once
// The gzip layer: one gzip member, deflated as fast as zlib's level 1 or faster.
//
// The compressor cuts its input into blocks and deflates them on several
// threads at once, each block primed with the 32 KiB of input before it and
// ended on a byte boundary (a sync flush), so that the concatenated blocks
// form one ordinary deflate stream inside one member: any gzip reader takes
// it, and the ratio stays close to a single-threaded run. With one thread it
// is a plain single stream.
//
// Every BLOCCHI_PER_RIPARTENZA blocks, one is deflated without the input
// before it and preceded by two empty stored blocks (SEGNO_RIPARTENZA_GZIP):
// still one ordinary deflate stream, whose stretches between these markers a
// reader may inflate on several threads at once. The reader with threads
// does so speculatively: it takes a stretch's output only once the stretch
// before it has been seen to end exactly at the marker, between two blocks,
// and the stretch has inflated without reaching back before its start;
// anything else (another writer's stream, a stretch that needs the data
// before it, damage) is inflated in order from there on, as with one thread,
// so the output and the errors are the same.
//
// Error codes of this layer (the error text may add ": detail"):
//   "gzip_errore"     zlib failed while compressing (memory), or the
//                     compressor was used after it was closed
//   "gzip_corrotto"   the member is damaged: bad header, bad deflate data,
//                     CRC-32 or size in the trailer that do not match
//   "gzip_troncato"   the stream ends before the member's trailer
// Errors of the layer below are handed on unchanged.

#include <cstdint>
#include <memory>
#include <span>

#include "strati/flusso.h"
#include "strati/gzip_formato.h"

namespace parvex::strati {

class DecompressioneParallela;  // gzip_parallelo.h

class CompressoreGzip final : public Scrittore {
 public:
  // Input bytes per parallel block (by default).
  static constexpr std::size_t DIMENSIONE_BLOCCO = 256 * 1024;

  // thread = 0: fili::compressione() (comune/fili.h); 1: a plain
  // single stream. The header is written with the first bytes (or at
  // chiudi), so every failure of `sotto` reaches the caller of scrivi/chiudi.
  // `blocco` (at least 64 KiB) is the input size of one parallel block.
  static std::unique_ptr<CompressoreGzip> crea(Scrittore& sotto, unsigned thread = 0,
                                               std::size_t blocco = DIMENSIONE_BLOCCO);
  ~CompressoreGzip() override;
  CompressoreGzip(const CompressoreGzip&) = delete;
  CompressoreGzip& operator=(const CompressoreGzip&) = delete;

  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> dati) override;
  // With threads, the lent bytes of a large piece are copied into their
  // block by the worker that deflates it, and given back then.
  Esito presta(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) override;
  // Writes the last block and the trailer (CRC-32, input size); `sotto`
  // stays open. A second call returns the first call's outcome.
  Esito chiudi() override;

  // Worker threads actually running (0 for the plain single stream).
  unsigned thread_attivi() const;

 private:
  struct Stato;
  explicit CompressoreGzip(std::unique_ptr<Stato> s);
  std::unique_ptr<Stato> s_;
};

class DecompressoreGzip final : public Lettore {
 public:
  // Input is read from `sotto` in chunks of 32 KiB.
  static constexpr std::size_t DIMENSIONE_LETTURA = 32 * 1024;

  // `thread` above 1: `sotto` is read ahead on a thread of the layer's own,
  // cut at the markers, and the stretches between them are inflated on that
  // many threads (see above); the output and the errors are those of one
  // thread. Releasing the reader stops and joins its threads.
  explicit DecompressoreGzip(Lettore& sotto, unsigned thread = 1);
  ~DecompressoreGzip() override;
  DecompressoreGzip(const DecompressoreGzip&) = delete;
  DecompressoreGzip& operator=(const DecompressoreGzip&) = delete;

  // Reads the first member only; after its trailer has been checked the
  // stream ends (0), whatever follows it. A damaged or truncated member is
  // an error, never a silent end.
  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override;
  // Once leggi has given the member's end: `sotto` read to its own end,
  // what follows the member passed over; its error, if it has one.
  Esito leggi_resto();

 private:
  struct Stato;
  std::unique_ptr<Stato> s_;
  std::unique_ptr<DecompressioneParallela> p_;
};

}  // namespace parvex::strati
