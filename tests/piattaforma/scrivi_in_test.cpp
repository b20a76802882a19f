#include "piattaforma/piattaforma.h"

#include <gtest/gtest.h>

#include "supporto/cartella_temporanea.h"

namespace parvex::piattaforma {
namespace {

// Bytes written over the start of a locked file being written; the next
// write goes on at the end, where it would have gone.
TEST(File, ScritturaInUnaPosizione) {
  test::CartellaTemporanea t;
  const auto p = t.percorso() / "a.bin";
  {
    auto f = File::apri(p, File::Modo::crea_esclusivo, File::Opzioni{.bloccato = true});
    ASSERT_TRUE(f.ok()) << f.errore();
    ASSERT_TRUE(f->scrivi("\0\0\0\0ef", 6).ok());
    ASSERT_TRUE(f->scrivi_in(0, "abcd", 4).ok());
    ASSERT_TRUE(f->scrivi("gh", 2).ok());
    ASSERT_TRUE(f->scrivi_in(7, "H", 1).ok());
    ASSERT_TRUE(f->scrivi("i", 1).ok());
    ASSERT_TRUE(f->chiudi().ok());
  }
  auto testo = leggi_file(p);
  ASSERT_TRUE(testo.ok()) << testo.errore();
  EXPECT_EQ(*testo, "abcdefgHi");
}

}  // namespace
}  // namespace parvex::piattaforma
