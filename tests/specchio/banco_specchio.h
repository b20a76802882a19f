#pragma once
// What the mirror's tests share: files with a chosen time, a reporter that
// records what it receives, the stop flag put back after each test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "registro/avanzamento.h"
#include "specchio/specchio.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex::specchio::test {

namespace fs = std::filesystem;

inline constexpr std::uint64_t ORA = 1714557600;  // 2024-05-01 10:00:00 UTC

// A source file at the tests' own time unless another is given.
inline void scrivi(const fs::path& p, const std::string& contenuto, std::uint64_t modificato = ORA) {
  parvex::test::scrivi_datato(p, contenuto, modificato);
}

// A file that cannot be read never equals an expected text.
inline std::string leggi(const fs::path& p) { return parvex::test::leggi_o_illeggibile(p); }

inline std::uint64_t modificato(const fs::path& p) {
  auto a = piattaforma::attributi(p);
  return a ? a->modificato : 0;
}

// Every file below a folder, as relative texts with "/".
inline std::vector<std::string> file_sotto(const fs::path& cartella) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(cartella, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_directory()) out.push_back(it->path().lexically_relative(cartella).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// A reporter that keeps every record; its clock moves a second per reading,
// so no per-item record is held back by the throttle.
struct Registratore {
  std::vector<Avanzamento> ricevuti;
  std::function<void(const Avanzamento&)> poi;
  std::chrono::steady_clock::time_point ora{};
  ContestoAvanzamento ctx{[this](const Avanzamento& a) {
                            ricevuti.push_back(a);
                            if (poi) poi(a);
                          },
                          [this] { return ora += std::chrono::seconds(1); }};
  std::vector<std::string> fasi() const {
    std::vector<std::string> f;
    for (const auto& a : ricevuti)
      if (f.empty() || f.back() != a.fase) f.push_back(a.fase);
    return f;
  }
};

class Specchio : public ::testing::Test {
 protected:
  void SetUp() override { imposta_stop(false); }
  void TearDown() override { imposta_stop(false); }
  parvex::test::CartellaTemporanea tmp;
  // "a/b" below the test folder, with the system's separators.
  fs::path percorso(const std::string& rel) const {
    fs::path p = tmp.percorso();
    std::size_t inizio = 0;
    while (inizio <= rel.size()) {
      const std::size_t fine = std::min(rel.find('/', inizio), rel.size());
      if (fine > inizio) p /= rel.substr(inizio, fine - inizio);
      inizio = fine + 1;
    }
    return p;
  }
  std::string testo(const std::string& rel) const { return piattaforma::testo_percorso(percorso(rel)); }
  // A folder joined with a key whose "/" stay as they are, as the mirror
  // writes the paths it reports.
  std::string testo_chiave(const std::string& cartella, const std::string& chiave) const {
    return piattaforma::testo_percorso(percorso(cartella) / piattaforma::percorso_da_testo(chiave));
  }
};

}  // namespace parvex::specchio::test
