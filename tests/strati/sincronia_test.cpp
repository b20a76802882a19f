#include "strati/sincronia.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "supporto/cartella_temporanea.h"

namespace parvex::strati {
namespace {

namespace pf = piattaforma;

// Flushes asked for every few bytes, beside the writes: the file holds
// every byte in order, and the closing waits for the flush in progress.
TEST(ScrittoreFileConSincronia, TuttoInOrdineTraLeSincronie) {
  test::CartellaTemporanea t;
  const auto percorso = t.percorso() / "archivio";
  std::string atteso;
  {
    auto f = pf::File::apri(percorso, pf::File::Modo::crea_esclusivo);
    ASSERT_TRUE(f) << f.errore();
    ScrittoreFileConSincronia s(*f, 10000);
    std::mt19937 g(7);
    for (int i = 0; i < 300; ++i) {
      std::string pezzo(g() % 20000, '\0');
      for (auto& c : pezzo) c = static_cast<char>(g());
      atteso += pezzo;
      ASSERT_TRUE(s.scrivi(pezzo.data(), pezzo.size()));
    }
    ASSERT_TRUE(s.chiudi());
    ASSERT_TRUE(f->sincronizza());
    ASSERT_TRUE(f->chiudi());
  }
  auto letto = pf::leggi_file(percorso);
  ASSERT_TRUE(letto) << letto.errore();
  EXPECT_TRUE(*letto == atteso);
}

}  // namespace
}  // namespace parvex::strati
