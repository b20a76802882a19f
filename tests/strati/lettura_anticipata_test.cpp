#include "strati/lettura_anticipata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::strati {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Every file comes whole and in order, whatever the threads and the bound;
// a file larger than the bound gets through too.
TEST(LetturaAnticipata, FileInteriENellOrdine) {
  test::CartellaTemporanea t;
  const std::size_t mib = 1 << 20;
  std::vector<std::size_t> misure = {0, 1, mib - 1, mib, mib + 1, 5 * mib + 7, 3};
  for (int i = 0; i < 300; ++i) misure.push_back(static_cast<std::size_t>(i * 37 % 5000));
  std::vector<std::string> contenuti;
  std::vector<fs::path> percorsi;
  std::mt19937 g(3);
  for (std::size_t i = 0; i < misure.size(); ++i) {
    std::string c(misure[i], '\0');
    for (auto& ch : c) ch = static_cast<char>(g());
    percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
    ASSERT_TRUE(pf::scrivi_file_atomico(percorsi.back(), c).ok());
    contenuti.push_back(std::move(c));
  }
  percorsi.push_back(t.percorso() / "manca");
  std::vector<LetturaAnticipata::File> file;
  for (std::size_t i = 0; i < percorsi.size(); ++i) file.push_back({&percorsi[i], i < misure.size() ? misure[i] : 10});
  const struct {
    unsigned thread;
    std::size_t limite;
  } casi[] = {{1, 1 << 20}, {4, 1 << 20}, {8, 64 << 20}};
  for (const auto& caso : casi) {
    SCOPED_TRACE("thread " + std::to_string(caso.thread) + ", limite " + std::to_string(caso.limite));
    LetturaAnticipata l(file, caso.thread, caso.limite);
    for (std::size_t i = 0; i < contenuti.size(); ++i) {
      std::string letto;
      for (;;) {
        auto p = l.prossimo(i);
        ASSERT_TRUE(p.aperto);
        ASSERT_FALSE(p.corto);
        letto.append(reinterpret_cast<const char*>(p.dati.data()), p.dati.size());
        if (p.fine) break;
      }
      ASSERT_EQ(letto, contenuti[i]) << i;
    }
    auto p = l.prossimo(contenuti.size());
    EXPECT_FALSE(p.aperto);
    EXPECT_TRUE(p.fine);
  }
}

// Stopping half-way (the output failed) ends the readers without waiting for
// the files nobody takes.
TEST(LetturaAnticipata, FermataAMetaStrada) {
  test::CartellaTemporanea t;
  std::vector<fs::path> percorsi;
  for (int i = 0; i < 20; ++i) {
    percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
    ASSERT_TRUE(pf::scrivi_file_atomico(percorsi.back(), std::string(3 << 20, 'x')).ok());
  }
  std::vector<LetturaAnticipata::File> file;
  for (const auto& p : percorsi) file.push_back({&p, 3 << 20});
  LetturaAnticipata l(file, 4, 1 << 20);
  auto p = l.prossimo(0);
  EXPECT_EQ(p.dati.size(), 1u << 20);
}

// A piece whose holder is kept keeps its bytes while the files after it are
// read, through buffers that a small bound makes come round again.
TEST(LetturaAnticipata, IlPezzoTrattenutoRestaIntatto) {
  test::CartellaTemporanea t;
  std::vector<std::string> contenuti;
  std::vector<fs::path> percorsi;
  std::mt19937 g(5);
  for (int i = 0; i < 200; ++i) {
    std::string c(i % 10 == 0 ? (3u << 20) + 5 : 4096u + static_cast<unsigned>(i) * 97, '\0');
    for (auto& ch : c) ch = static_cast<char>(g());
    percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
    ASSERT_TRUE(pf::scrivi_file_atomico(percorsi.back(), c).ok());
    contenuti.push_back(std::move(c));
  }
  std::vector<LetturaAnticipata::File> file;
  for (std::size_t i = 0; i < percorsi.size(); ++i) file.push_back({&percorsi[i], contenuti[i].size()});
  for (unsigned thread : {1u, 4u}) {
    SCOPED_TRACE("thread " + std::to_string(thread));
    LetturaAnticipata l(file, thread, 1 << 20);
    struct Tenuto {
      std::size_t file;
      std::size_t da;
      std::span<const std::uint8_t> dati;
      std::shared_ptr<const void> custode;
    };
    std::vector<Tenuto> tenuti;
    for (std::size_t i = 0; i < contenuti.size(); ++i) {
      std::size_t da = 0;
      for (;;) {
        auto p = l.prossimo(i);
        ASSERT_TRUE(p.aperto);
        ASSERT_TRUE(p.custode);
        // One piece in three held to the end, the others let go at once.
        if ((i + da) % 3 == 0) tenuti.push_back({i, da, p.dati, p.custode});
        da += p.dati.size();
        if (p.fine) break;
      }
      ASSERT_EQ(da, contenuti[i].size());
    }
    for (const auto& k : tenuti) {
      ASSERT_TRUE(std::equal(k.dati.begin(), k.dati.end(),
                             reinterpret_cast<const std::uint8_t*>(contenuti[k.file].data()) + k.da))
          << k.file << " da " << k.da;
    }
  }
}

}  // namespace
}  // namespace parvex::strati
