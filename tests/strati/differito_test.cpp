/*
 * Checks that a deferred writer passes every byte down in order, and that a failure below surfaces
 * unchanged from a write or from closing.
 */
#include "strati/differito.h"

#include <gtest/gtest.h>

#include <random>

#include "supporto/flussi_finti.h"

namespace parvex::strati {
namespace {

using test::ScrittoreLimitato;

TEST(ScrittoreDifferito, TuttoInOrdine) {
  std::vector<std::uint8_t> atteso;
  ScrittoreLimitato sotto(SIZE_MAX);
  {
    ScrittoreDifferito d(sotto, 1 << 16);
    std::mt19937 g(5);
    for (int i = 0; i < 2000; ++i) {
      // Sizes run from 0 to 69999, so a few pieces exceed the 65536 given to the writer.
      std::vector<std::uint8_t> pezzo(g() % 70000);
      for (auto& b : pezzo) b = static_cast<std::uint8_t>(g());
      atteso.insert(atteso.end(), pezzo.begin(), pezzo.end());
      ASSERT_TRUE(d.scrivi(pezzo).ok());
    }
    ASSERT_TRUE(d.chiudi().ok());
    EXPECT_EQ(sotto.dati.size(), atteso.size()) << "all written by chiudi";
  }
  EXPECT_TRUE(sotto.dati == atteso);
}

TEST(ScrittoreDifferito, IlGuastoDiSottoArrivaInvariato) {
  ScrittoreLimitato sotto(100000);
  ScrittoreDifferito d(sotto, 1 << 16);
  const std::vector<std::uint8_t> pezzo(30000, 7);
  Esito ultimo;
  // The failure may surface some writes late, or only at chiudi, so no particular iteration is
  // expected to report it.
  for (int i = 0; i < 100 && ultimo.ok(); ++i) ultimo = d.scrivi(pezzo);
  if (ultimo.ok()) ultimo = d.chiudi();
  ASSERT_FALSE(ultimo.ok());
  EXPECT_EQ(ultimo.errore(), "disco_pieno: prova");
  EXPECT_EQ(d.chiudi().errore(), "disco_pieno: prova");
  // Three pieces of 30000 fit within 100000; a fourth would reach 120000.
  EXPECT_EQ(sotto.dati.size(), 90000u) << "nothing after the failure";
}

}  // namespace
}  // namespace parvex::strati
