// The mirror-copy test's bound, on a tree too big to build quickly under wine.
#include <gtest/gtest.h>

#include "albero.h"
#include "analisi/classifica.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::analisi {
namespace {

using test_albero::cartella;
using test_albero::file;

TEST(CopiaSpecchio, Confronta300FileAlPiu) {
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  // The folder's own 300 files, all found in the root, are compared before
  // any sub-folder; the 1000 unknown files below are never looked at.
  for (int i = 0; i < 300; ++i) {
    file(r / std::to_string(i));
    file(r / "copia" / std::to_string(i));
  }
  for (int i = 0; i < 1000; ++i) file(r / "copia" / "extra" / std::to_string(i));
  EXPECT_TRUE(copia_specchio(r, r / "copia"));
}

}  // namespace
}  // namespace parvex::analisi
