/*
 * Tests the listing of a folder, which the mirror works from, and the name a root gets inside the
 * destination. A listing maps relative keys, written with "/" on every system, to size and time;
 * the tests compare the keys in iteration order, so sorting is checked too. The listing has no
 * error result: a missing folder, a file and a stop all come back empty.
 */
#include <algorithm>

#include "specchio/banco_specchio.h"

namespace parvex::specchio::test {
namespace {

using Elenco_ = Specchio;

// Keeps the order of the listing, so the expected vectors below must be sorted.
std::vector<std::string> chiavi(const Elenco& e) {
  std::vector<std::string> k;
  for (const auto& [c, v] : e) k.push_back(c);
  return k;
}

TEST_F(Elenco_, ChiaviConBarreDimensioniEDate) {
  scrivi(percorso("proj/src/app.txt"), std::string(1234, 'x'), ORA);
  scrivi(percorso("proj/b.txt"), "b", 1);
  fs::create_directories(percorso("proj/docs"));
  auto ctx = avanzamento_muto();
  const Elenco e = elenca_file(percorso("proj"), false, ctx, 0);
  ASSERT_EQ(chiavi(e), (std::vector<std::string>{"b.txt", "src/app.txt"})) << "empty folders are not listed";
  EXPECT_EQ(e.at("src/app.txt").bytes, 1234u);
  EXPECT_EQ(e.at("src/app.txt").modificato, ORA);
  // The key keeps its "/", while relativo() gives a path that can be joined to a folder.
  EXPECT_EQ(e.at("src/app.txt").relativo(), fs::path("src") / "app.txt");
  EXPECT_EQ(e.at("b.txt").modificato, 1u);
}

TEST_F(Elenco_, CartelleCacheSoloConIlFlagEEsatte) {
  // Seven files, of which four lie below node_modules, target, .vite and __pycache__. The other
  // three are near misses: another letter case, a longer name, and a file, not a folder, called
  // target.
  for (const char* f : {"app/node_modules/x.js", "target/debug/a.exe", "Node_Modules/x.js", "targets/a.txt",
                        "sub/target", "w/.vite/c.js", "py/__pycache__/m.pyc"})
    scrivi(percorso(std::string("r/") + f), "x");
  auto ctx = avanzamento_muto();
  EXPECT_EQ(chiavi(elenca_file(percorso("r"), true, ctx, 0)),
            (std::vector<std::string>{"Node_Modules/x.js", "sub/target", "targets/a.txt"}));
  EXPECT_EQ(elenca_file(percorso("r"), false, ctx, 0).size(), 7u);
  // Only folders below the listed one are tested.
  EXPECT_EQ(chiavi(elenca_file(percorso("r/target"), true, ctx, 0)), (std::vector<std::string>{"debug/a.exe"}));
}

TEST_F(Elenco_, StopGiaAttivoECartellaMancante) {
  scrivi(percorso("r/a"), "x");
  auto ctx = avanzamento_muto();
  EXPECT_TRUE(elenca_file(percorso("manca"), false, ctx, 0).empty());
  EXPECT_TRUE(elenca_file(percorso("r/a"), false, ctx, 0).empty()) << "a file lists nothing";
  // The result looks the same as for an empty folder, so a caller must check the stop flag before
  // treating it as complete.
  imposta_stop(true);
  EXPECT_TRUE(elenca_file(percorso("r"), false, ctx, 0).empty());
}

TEST_F(Elenco_, AvanzamentoContaDallaBase) {
  scrivi(percorso("r/a/1"), "x");
  scrivi(percorso("r/b/2"), "x");
  Registratore reg;
  // The last argument is the count already reached by earlier roots: progress starts from 10 here
  // and does not fall back to zero.
  const Elenco e = elenca_file(percorso("r"), false, reg.ctx, 10);
  ASSERT_EQ(e.size(), 2u);
  ASSERT_FALSE(reg.ricevuti.empty());
  for (const auto& a : reg.ricevuti) {
    EXPECT_EQ(a.fase, "analisi");
    EXPECT_GE(a.file, 10u);
  }
  EXPECT_EQ(reg.ricevuti.front().corrente, testo("r"));
}

TEST(NomeSottocartella, Tabella) {
  struct Caso {
    const char* radice;
    const char* nome;
  };
  std::vector<Caso> casi = {{"progetto", "progetto"}, {"a/b/progetto", "progetto"}, {"a/b/progetto/", "progetto"}};
  if (piattaforma::sistema_windows()) {
    casi.insert(casi.end(), {{"C:\\Users\\utente\\progetto", "progetto"},
                             {"C:\\", "C--"},
                             {"E:", "E-"},
                             {"\\\\server\\share", "--server-share"},
                             {"D:\\x\\..", "D--"}});
  } else {
    casi.insert(casi.end(), {{"/home/u/progetto", "progetto"}, {"/", "-"}, {"/x/..", "-"}, {"/x/y/..", "x"}});
  }
  for (const auto& c : casi)
    EXPECT_EQ(nome_sottocartella(piattaforma::percorso_da_testo(c.radice)), c.nome) << c.radice;
}

}  // namespace
}  // namespace parvex::specchio::test
