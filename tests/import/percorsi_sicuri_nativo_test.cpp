// The link check on the way of an entry, taken piece by piece through the
// folders' handles, against what a whole path says on disk: "." pieces name
// the folder already held and never hide a link after them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "import/percorsi_sicuri.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::test {
namespace {

namespace fs = std::filesystem;

TEST(SenzaCollegamenti, IPuntiNonNascondonoUnCollegamento) {
  CartellaTemporanea t;
  const fs::path base = t.percorso() / "base", fuori = t.percorso() / "fuori";
  fs::create_directories(base / "d");
  fs::create_directories(fuori);
  fs::create_directory_symlink(fuori, base / "l");
  fs::create_directory_symlink(fuori, base / "d" / "l");
  struct Caso {
    std::vector<std::string> pezzi;
    bool senza;
  };
  const std::vector<Caso> casi = {
      {{"l", "x"}, false},      {{".", "l", "x"}, false}, {{"d", ".", "l", "x"}, false},
      {{"d", "l", "x"}, false}, {{".", "d", "x"}, true},  {{"d", ".", "x"}, true},
      {{"nuova", "l", "x"}, true},
  };
  for (const auto& c : casi) {
    std::string nome;
    for (const auto& p : c.pezzi) nome += (nome.empty() ? "" : "/") + p;
    EXPECT_EQ(import::senza_collegamenti(base, c.pezzi, c.pezzi.size() - 1), c.senza) << nome;
  }
}

}  // namespace
}  // namespace parvex::test
