// The attributes a copy keeps beside its content and time: a hidden file
// of a root is hidden in the plain mirror, and a visible one stays visible.
// Set and read by the system's own attrib tool, not by the program.

#include <string>

#include "specchio/banco_specchio.h"

namespace parvex::specchio::test {
namespace {

namespace pf = piattaforma;

class AttributiCopia : public Specchio {
 protected:
  void SetUp() override {
    Specchio::SetUp();
    if (!pf::sistema_windows()) GTEST_SKIP() << "a POSIX file keeps its mode bits alone";
    auto a = pf::trova_in_path("attrib");
    if (!a) GTEST_SKIP() << "no attrib tool";
    attrib_ = *a;
  }

  void attrib(const std::vector<std::string>& argomenti) {
    auto r = pf::esegui_processo(attrib_, argomenti);
    ASSERT_TRUE(r.ok()) << r.errore();
  }
  // The attribute letters attrib shows before the path ("A    H      C:\...").
  std::string lettere(const fs::path& p) {
    auto r = pf::esegui_processo(attrib_, {pf::testo_percorso(p)});
    if (!r.ok()) return "?";
    const std::string& u = r->uscita;
    const auto fine = u.find(pf::testo_percorso(p.root_name()));
    return fine == std::string::npos ? u : u.substr(0, fine);
  }

  fs::path attrib_;
};

TEST_F(AttributiCopia, LaCopiaDiUnFileNascostoENascosta) {
  scrivi(percorso("r/nascosto.txt"), "n");
  scrivi(percorso("r/visibile.txt"), "v");
  attrib({"+h", testo("r/nascosto.txt")});
  ASSERT_NE(lettere(percorso("r/nascosto.txt")).find('H'), std::string::npos) << "attrib could not hide the file";
  auto ctx = avanzamento_muto();
  auto e = esegui_specchio({percorso("r")}, testo("dest"), false, true, "", ctx);
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->copiati, 2u);
  EXPECT_TRUE(e->falliti.empty()) << e->falliti[0];
  EXPECT_EQ(leggi(percorso("dest/r/nascosto.txt")), "n");
  EXPECT_NE(lettere(percorso("dest/r/nascosto.txt")).find('H'), std::string::npos);
  EXPECT_EQ(lettere(percorso("dest/r/visibile.txt")).find('H'), std::string::npos);
  // A changed hidden file copied again over its hidden copy.
  // (The system refuses to empty a hidden file by its name: shown first.)
  attrib({"-h", testo("r/nascosto.txt")});
  scrivi(percorso("r/nascosto.txt"), "nn", ORA + 60);
  attrib({"+h", testo("r/nascosto.txt")});
  auto di_nuovo = esegui_specchio({percorso("r")}, testo("dest"), false, true, "", ctx);
  ASSERT_TRUE(di_nuovo.ok()) << di_nuovo.errore();
  EXPECT_EQ(di_nuovo->copiati, 1u);
  EXPECT_TRUE(di_nuovo->falliti.empty()) << di_nuovo->falliti[0];
  EXPECT_EQ(leggi(percorso("dest/r/nascosto.txt")), "nn");
  EXPECT_NE(lettere(percorso("dest/r/nascosto.txt")).find('H'), std::string::npos);
}

}  // namespace
}  // namespace parvex::specchio::test
