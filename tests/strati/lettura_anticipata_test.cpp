#include "strati/lettura_anticipata.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace parvex::strati
