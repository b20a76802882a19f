#pragma once
// The gzip layer's parallel machines, behind the streams of gzip.cpp, and
// what the two share: the compressor's blocks deflated on worker threads and
// written in order, the reader's stretches between markers inflated on
// worker threads (gzip.h describes both).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "comune/risultato.h"
#include "strati/flusso.h"
#include "strati/motore_deflate.h"

namespace parvex::strati {

inline constexpr std::size_t FINESTRA_GZIP = 32 * 1024;  // deflate's window

inline Errore errore_gzip(const std::string& dettaglio) { return errore("gzip_errore", dettaglio); }

// What the compressor's two forms write through: the layer below, only ever
// used from the caller's thread, the failure that stays, and the CRC-32 of
// the input.
struct UscitaGzip {
  explicit UscitaGzip(Scrittore& s) : sotto(s) {}

  Scrittore& sotto;
  std::optional<Errore> guasto;  // sticky: once failed, always failed
  uLong crc = crc32(0L, Z_NULL, 0);

  Esito fallisci(Errore e) {
    guasto = e;
    return e;
  }

  Esito scrivi_sotto(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return {};
    auto r = sotto.scrivi(std::span<const std::uint8_t>(p, n));
    if (!r) return fallisci(r.errore_da_passare());
    return {};
  }
};

// The compressor's parallel form. Workers deflate the blocks; the caller's
// thread writes the finished ones in order, so `UscitaGzip::sotto` is only
// ever used from the caller's thread.
class CompressioneParallela {
 public:
  // Up to `thread` workers, blocks of `blocco` input bytes; nullptr when not
  // even one worker could be started.
  static std::unique_ptr<CompressioneParallela> avvia(UscitaGzip& uscita, unsigned thread, std::size_t blocco);
  // Stops and joins the workers.
  virtual ~CompressioneParallela() = default;
  virtual Esito scrivi(std::span<const std::uint8_t> dati) = 0;
  // The lent bytes are copied into their block by the worker that deflates
  // it, and given back then.
  virtual Esito presta(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) = 0;
  // The last block deflated and everything written; the trailer is the
  // caller's.
  virtual Esito chiudi() = 0;
  virtual unsigned thread_attivi() const = 0;
};

// Where a reader of one member takes its input from.
class FonteGzip {
 public:
  virtual ~FonteGzip() = default;
  // The input not yet taken (maybe none).
  virtual std::span<const std::uint8_t> resto() = 0;
  virtual void presi(std::size_t n) = 0;
  // More input, once `resto` is all taken: false at the end of the stream.
  virtual Risultato<bool> altro() = 0;
};

// One member inflated in order: the engine, its state and the loop that
// every reader of this layer runs.
struct InOrdine {
  std::unique_ptr<InflateGzip> motore;
  bool finito = false;
  bool fine_sotto = false;
  std::optional<Errore> guasto;

  Risultato<std::size_t> fallisci(Errore e) {
    guasto = e;
    return e;
  }

  Risultato<std::size_t> leggi(FonteGzip& fonte, std::span<std::uint8_t> uscita);
};

// The reader's parallel form: `sotto` read ahead on a thread of its own and
// cut at the markers, the stretches between them inflated on worker threads;
// the output and the errors are those of InOrdine.
class DecompressioneParallela {
 public:
  static std::unique_ptr<DecompressioneParallela> avvia(Lettore& sotto, unsigned thread);
  // Stops and joins its threads.
  virtual ~DecompressioneParallela() = default;
  virtual Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) = 0;
  virtual Esito leggi_resto() = 0;
};

}  // namespace parvex::strati
