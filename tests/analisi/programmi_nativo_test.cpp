// The PHP winget id against a stand-in winget on PATH.
#include <gtest/gtest.h>

#include <algorithm>

#include "analisi/programmi.h"
#include "dipendenze/programmi.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::analisi {
namespace {

namespace pf = piattaforma;

// A winget that answers "list" or "search" for one id, by the variables
// WINGET_LIST / WINGET_SEARCH, and logs every call.
class WingetFinto : public ::testing::Test {
 protected:
  void SetUp() override {
    registro_ = t_.percorso() / "chiamate";
    // The call is logged before any test of its arguments, so failed lookups count too. The id is
    // read from the third argument, and an unset WINGET_LIST or WINGET_SEARCH matches no id, which
    // leaves exit 1.
    const std::string script =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" + pf::testo_percorso(registro_) + "'\n"
        "if [ \"$1\" = list ] && [ \"$3\" = \"$WINGET_LIST\" ]; then echo \"PHP $3 8.x winget\"; exit 0; fi\n"
        "if [ \"$1\" = search ] && [ \"$3\" = \"$WINGET_SEARCH\" ]; then echo \"PHP $3 8.x winget\"; exit 0; fi\n"
        "if [ \"$WINGET_MUTO\" = 1 ]; then exit 0; fi\n"
        "exit 1\n";
    ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "winget", script).ok());
    std::filesystem::permissions(t_.percorso() / "winget", std::filesystem::perms::owner_all);
    path_ = pf::variabile("PATH");
    // Put in front of the old PATH, so this script is found before a real winget.
    pf::imposta_variabile("PATH", pf::testo_percorso(t_.percorso()) + ":" + path_.value_or(""));
  }
  void TearDown() override {
    pf::imposta_variabile("PATH", path_);
    for (const char* v : {"WINGET_LIST", "WINGET_SEARCH", "WINGET_MUTO"}) pf::imposta_variabile(v, std::nullopt);
  }
  std::size_t chiamate() {
    // One log line per call; with no log yet, the count is 0. Each test has its own folder, so
    // counts start afresh.
    auto t = pf::leggi_file(registro_);
    return t ? static_cast<std::size_t>(std::count(t->begin(), t->end(), '\n')) : 0;
  }

  test::CartellaTemporanea t_;
  std::filesystem::path registro_;
  std::optional<std::string> path_;
};

TEST_F(WingetFinto, InstallatoPrimaDelCatalogo) {
  pf::imposta_variabile("WINGET_LIST", "PHP.PHP.8.3");
  pf::imposta_variabile("WINGET_SEARCH", "PHP.PHP.8.4");
  EXPECT_EQ(cerca_id_winget_php(), "PHP.PHP.8.3");
  EXPECT_EQ(chiamate(), 2u) << "list 8.4, then list 8.3";
}

TEST_F(WingetFinto, CatalogoPoiPredefinito) {
  pf::imposta_variabile("WINGET_SEARCH", "PHP.PHP.8.2");
  EXPECT_EQ(cerca_id_winget_php(), "PHP.PHP.8.2");
  // Three failed lists (8.4, 8.3, 8.2), then searches in the same order until 8.2 answers: 3 + 3 =
  // 6.
  EXPECT_EQ(chiamate(), 6u);
  pf::imposta_variabile("WINGET_SEARCH", std::nullopt);
  EXPECT_EQ(cerca_id_winget_php(), "PHP.PHP.8.4");
}

TEST_F(WingetFinto, SuccessoSenzaIdNonBasta) {
  // The script now exits 0 and prints nothing, so the exit code alone must not pass for a match.
  pf::imposta_variabile("WINGET_MUTO", "1");
  EXPECT_FALSE(winget_trova("list", "PHP.PHP.8.4"));
  // WINGET_MUTO is still set, but the script tests the list match first and prints the id.
  pf::imposta_variabile("WINGET_LIST", "PHP.PHP.8.4");
  EXPECT_TRUE(winget_trova("list", "PHP.PHP.8.4"));
}

TEST_F(WingetFinto, UnaVoltaPerProcesso) {
  // Compared with itself rather than a fixed id, since an earlier test in the same process may
  // already have settled the value.
  const std::string primo = id_winget_php();
  const std::size_t dopo_il_primo = chiamate();
  pf::imposta_variabile("WINGET_LIST", "PHP.PHP.8.2");
  EXPECT_EQ(id_winget_php(), primo);
  EXPECT_EQ(chiamate(), dopo_il_primo) << "winget runs only for the first call";
}

TEST(WingetAssente, PhpPredefinito) {
  test::CartellaTemporanea t;
  const auto path = pf::variabile("PATH");
  // Replaced, not extended, so that no installed winget can answer. The checks below are EXPECTs,
  // so a failure still reaches the restore.
  pf::imposta_variabile("PATH", pf::testo_percorso(t.percorso()));
  EXPECT_FALSE(winget_trova("list", "PHP.PHP.8.4"));
  EXPECT_EQ(cerca_id_winget_php(), "PHP.PHP.8.4");
  pf::imposta_variabile("PATH", path);
}

}  // namespace
}  // namespace parvex::analisi
