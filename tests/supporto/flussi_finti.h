#pragma once
// Streams that stand below a layer under test: one that fills up, one that
// fails part-way through.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "comune/risultato.h"
#include "strati/flusso.h"

namespace parvex::test {

// Takes `capienza` bytes, then fails every write.
class ScrittoreLimitato final : public strati::Scrittore {
 public:
  explicit ScrittoreLimitato(std::size_t capienza) : capienza_(capienza) {}
  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> d) override {
    if (dati.size() + d.size() > capienza_) return errore("disco_pieno", "prova");
    dati.insert(dati.end(), d.begin(), d.end());
    return {};
  }
  Esito chiudi() override { return {}; }
  std::vector<std::uint8_t> dati;

 private:
  std::size_t capienza_;
};

// Hands out `dati` in reads of at most `pezzo` bytes, then fails with
// "{codice}: prova" once `dopo` bytes are out (never, past the end).
class LettoreCheCede final : public strati::Lettore {
 public:
  LettoreCheCede(const std::vector<std::uint8_t>& dati, std::size_t dopo, std::size_t pezzo, std::string codice)
      : dati_(dati), dopo_(dopo), pezzo_(pezzo), codice_(std::move(codice)) {}
  Risultato<std::size_t> leggi(std::span<std::uint8_t> d) override {
    if (pos_ >= dopo_) return errore(codice_, "prova");
    const std::size_t n = std::min({d.size(), pezzo_, dati_.size() - pos_, dopo_ - pos_});
    std::copy_n(dati_.begin() + static_cast<std::ptrdiff_t>(pos_), n, d.begin());
    pos_ += n;
    return n;
  }

 private:
  const std::vector<std::uint8_t>& dati_;
  std::size_t dopo_, pezzo_, pos_ = 0;
  std::string codice_;
};

}  // namespace parvex::test
