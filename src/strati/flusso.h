#pragma once
// Byte streams that the archive layers stack on one another: the tar writer
// writes into the gzip writer, which writes into the age encryptor, which
// writes into the file; readers stack the other way round.
//
// A layer holds a plain reference to the stream below it and never owns or
// closes it: whoever built the stack closes it innermost first.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "comune/risultato.h"
#include "piattaforma/piattaforma.h"

namespace parvex::strati {

class Scrittore {
 public:
  virtual ~Scrittore() = default;
  // Takes all the bytes or fails.
  virtual Esito scrivi(std::span<const std::uint8_t> dati) = 0;
  // The same bytes, lent: they stay valid, unchanged, while `custode` (or a
  // copy of it) is held, so a layer may keep them instead of copying them at
  // once. By default they are written as scrivi writes them.
  virtual Esito presta(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) {
    (void)custode;
    return scrivi(dati);
  }
  // Ends this layer's output (last chunk, trailer); the layer below stays open.
  virtual Esito chiudi() = 0;

  Esito scrivi(const void* dati, std::size_t n) {
    return scrivi(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(dati), n));
  }
};

class Lettore {
 public:
  virtual ~Lettore() = default;
  // Reads up to dati.size() bytes; 0 only at the end of the stream. A damaged
  // or truncated stream is an error, never a silent end.
  virtual Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) = 0;

  // Bytes lent instead of copied: valid, unchanged, while `custode` (or a
  // copy of it) is held, whatever the stream does meanwhile.
  struct Prestito {
    std::span<const std::uint8_t> dati;
    std::shared_ptr<const void> custode;
  };
  // The next bytes of the stream, at most `massimo`, lent as leggi would read
  // them (empty only at the end of the stream, or when `massimo` is 0);
  // nullopt from a stream that does not lend, whose bytes leggi gives.
  virtual Risultato<std::optional<Prestito>> presta(std::size_t massimo) {
    (void)massimo;
    return std::optional<Prestito>{};
  }
};

// Reads until `dati` is full or the stream ends; returns how many bytes came.
Risultato<std::size_t> leggi_pieno(Lettore& l, std::span<std::uint8_t> dati);

// The bottom of a writing stack: an open file.
class ScrittoreFile final : public Scrittore {
 public:
  explicit ScrittoreFile(piattaforma::File& f) : file_(f) {}
  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> dati) override { return file_.scrivi(dati.data(), dati.size()); }
  Esito chiudi() override { return {}; }

 private:
  piattaforma::File& file_;
};

// The bottom of a reading stack: an open file.
class LettoreFile final : public Lettore {
 public:
  explicit LettoreFile(piattaforma::File& f) : file_(f) {}
  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override {
    return file_.leggi(dati.data(), dati.size());
  }

 private:
  piattaforma::File& file_;
};

// A stream in memory, for tests and small payloads.
class ScrittoreMemoria final : public Scrittore {
 public:
  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> d) override {
    dati.insert(dati.end(), d.begin(), d.end());
    return {};
  }
  Esito chiudi() override { return {}; }
  std::vector<std::uint8_t> dati;
};

class LettoreMemoria final : public Lettore {
 public:
  explicit LettoreMemoria(std::span<const std::uint8_t> d) : dati_(d) {}
  Risultato<std::size_t> leggi(std::span<std::uint8_t> d) override {
    const std::size_t n = std::min(d.size(), dati_.size() - pos_);
    std::copy_n(dati_.begin() + static_cast<std::ptrdiff_t>(pos_), n, d.begin());
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> dati_;
  std::size_t pos_ = 0;
};

}  // namespace parvex::strati
