/*
 * Checks, from path texts alone, whether a link's target lies inside one of the roots and how that
 * target is written in a report.
 */
#include "analisi/collegamenti.h"

#include <gtest/gtest.h>

#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::analisi {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Paths are compared part by part, so /w/a/bc is not inside /w/a/b, and a final separator on a
// root changes nothing. Case counts, except for the drive letter.
TEST(Collegamenti, DestinazioneInternaPerParti) {
  struct Caso {
    const char* destinazione;
    bool attesa;
  };
  std::vector<fs::path> radici;
  std::vector<Caso> casi;
  if (pf::sistema_windows()) {
    radici = {pf::percorso_da_testo("C:\\a\\b"), pf::percorso_da_testo("D:\\altra\\")};
    casi = {{"C:\\a\\b\\x", true},      {"c:\\a\\b\\x", true},  {"C:\\a\\b", true},
            {"C:\\a\\bc", false},       {"C:\\A\\b\\x", false}, {"\\\\?\\C:\\a\\b\\x", false},
            {"D:\\altra\\y", true},     {"a\\b\\x", false},     {"C:a\\b", false}};
  } else {
    radici = {"/w/a/b", "/w/altra/"};
    casi = {{"/w/a/b/x", true},  {"/w/a/b", true},     {"/w/a/b/", true},    {"/w/a/bc", false},
            {"/w/A/b/x", false}, {"w/a/b/x", false},   {"/w/altra/y", true}, {"../b/x", false},
            {"/w/a", false}};
  }
  for (const auto& c : casi)
    EXPECT_EQ(destinazione_interna(pf::percorso_da_testo(c.destinazione), radici), c.attesa) << c.destinazione;
}

TEST(Collegamenti, TestoDellaDestinazione) {
  EXPECT_EQ(testo_destinazione(pf::percorso_da_testo("\\\\?\\C:\\dati\\x")), "C:\\dati\\x");
  // The long-path prefix is removed even in the middle of the text, which joins "a" and "b" into
  // "ab".
  EXPECT_EQ(testo_destinazione(pf::percorso_da_testo("C:\\a\\\\?\\b")), "C:\\ab");
  EXPECT_EQ(testo_destinazione(pf::percorso_da_testo("/srv/dati")), "/srv/dati");
}

}  // namespace
}  // namespace parvex::analisi
