/*
 * Constructing the object makes a uniquely named directory under the platform's temporary folder,
 * and destroying it deletes the directory with all it holds.
 */
#pragma once
// A fresh temporary folder per test, removed at the end.

#include <atomic>
#include <filesystem>
#include <string>

#include "piattaforma/piattaforma.h"

namespace parvex::test {

class CartellaTemporanea {
 public:
  CartellaTemporanea() {
    static std::atomic<unsigned> contatore{0};
    std::uint8_t caso[6];
    (void)piattaforma::byte_casuali(caso);
    std::string nome = "parvex-test-";
    for (auto b : caso) nome += "0123456789abcdef"[b & 15];
    // The counter keeps two folders of one process apart even if their six random digits coincide.
    nome += "-" + std::to_string(contatore++);
    percorso_ = piattaforma::cartella_temporanea() / nome;
    std::filesystem::create_directories(percorso_);
  }
  ~CartellaTemporanea() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(percorso_, ec);
  }
  CartellaTemporanea(const CartellaTemporanea&) = delete;
  CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;

  const std::filesystem::path& percorso() const { return percorso_; }

 private:
  std::filesystem::path percorso_;
};

}  // namespace parvex::test
