// A git worktree and its repository exported together and imported into
// another folder: the guide's steps, run where the import put them, make
// both sides whole again.
#include <gtest/gtest.h>

#include "analisi/git_supporto.h"
#include "comune/json.h"
#include "riga_comando/esegui_parvex.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using analisi::test_git::git;

// The code spans of the guide's lines that hold `parola`.
std::vector<std::string> comandi_della_guida(const std::string& guida, const std::string& parola) {
  std::vector<std::string> out;
  std::size_t inizio = 0;
  while (inizio < guida.size()) {
    const std::size_t fine = std::min(guida.find('\n', inizio), guida.size());
    const std::string riga = guida.substr(inizio, fine - inizio);
    inizio = fine + 1;
    if (riga.rfind("- `", 0) != 0 || riga.find(parola) == std::string::npos) continue;
    const std::size_t chiusa = riga.rfind('`');
    out.push_back(riga.substr(3, chiusa - 3));
  }
  return out;
}

// A repository at `r` with one commit, and a worktree of it at `w` on a new
// branch `ramo` (git's own when empty); git is first kept from the machine's
// configuration.
void repo_e_worktree(const fs::path& r, const fs::path& w, const std::string& ramo = "") {
  analisi::test_git::isola_git();
  analisi::test_git::nuovo_repo(r);
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "a.txt", "uno").ok());
  analisi::test_git::commit_tutto(r, "primo");
  std::vector<std::string> a = {"worktree", "add", "-q"};
  if (!ramo.empty()) a.insert(a.end(), {"-b", ramo});
  a.push_back(pf::testo_percorso(w));
  git(r, a);
}

TEST_F(RigaDiComando, WorktreeESuoRepositoryRimessiInContattoDallaGuida) {
  const fs::path r = t_.percorso() / "app", w = t_.percorso() / "app-wt";
  ASSERT_NO_FATAL_FAILURE(repo_e_worktree(r, w, "ramo"));

  const Uscita scan = esegui({"--scan", "app-wt", "app"});
  ASSERT_EQ(scan.codice, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"worktree_git\""), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("\"worktree_collegati\""), std::string::npos) << scan.out;

  const Uscita e = esegui({"--completo", "--esporta", "archivi", "--radici", "app", "app-wt"});
  ASSERT_EQ(e.codice, 0) << e.err;
  const Json esito = Json::parse(e.out);
  const std::string archivio = esito["archivio"].get<std::string>();
  const auto guida = pf::leggi_file(t_.percorso() / pf::percorso_da_testo(esito["guida"].get<std::string>()));
  ASSERT_TRUE(guida.ok());

  // Imported elsewhere, with the old places gone as on another PC.
  const Uscita i = esegui({"--importa", archivio, "--in", "nuovo"});
  ASSERT_EQ(i.codice, 0) << i.err;
  fs::remove_all(r);
  fs::remove_all(w);
  const fs::path nr = t_.percorso() / "nuovo" / "app", nw = t_.percorso() / "nuovo" / "app-wt";
  auto programma_git = pf::trova_in_path("git");
  ASSERT_TRUE(programma_git);
  auto stato = [&](const fs::path& dove) {
    pf::OpzioniProcesso o;
    o.cartella = dove;
    auto s = pf::esegui_processo(*programma_git, {"status", "--porcelain"}, o);
    return s.ok() ? s->codice : -1;
  };
  EXPECT_NE(stato(nw), 0) << "before the guide's steps the worktree is no repository";

  // The guide's commands name the roots at C:\ as its restore command does;
  // here they are run where this import put them.
  const auto comandi = comandi_della_guida(*guida, "worktree repair");
  ASSERT_EQ(comandi.size(), 1u) << *guida;
  std::string comando = comandi[0];
  for (std::size_t p; (p = comando.find("C:\\")) != std::string::npos;)
    comando.replace(p, 3, pf::testo_percorso(t_.percorso() / "nuovo") + "/");
  auto sh = pf::trova_in_path("sh");
  ASSERT_TRUE(sh);
  auto fatto = pf::esegui_processo(*sh, {"-c", comando});
  ASSERT_TRUE(fatto.ok());
  EXPECT_EQ(fatto->codice, 0) << comando << "\n" << fatto->errori;

  EXPECT_EQ(stato(nw), 0) << "the worktree is a repository again";
  EXPECT_EQ(git(nw, {"branch", "--show-current"}), "ramo\n");
  const std::string elenco = git(nr, {"worktree", "list", "--porcelain"});
  EXPECT_NE(elenco.find("worktree " + pf::testo_percorso(nw) + "\n"), std::string::npos) << elenco;
  EXPECT_EQ(elenco.find(pf::testo_percorso(w)), std::string::npos) << "the old path is gone: " << elenco;
}

// The worktree exported without its repository: the guide names the
// repository to bring back.
TEST_F(RigaDiComando, WorktreeSenzaIlSuoRepositoryNellaGuida) {
  const fs::path r = t_.percorso() / "app", w = t_.percorso() / "app-wt";
  ASSERT_NO_FATAL_FAILURE(repo_e_worktree(r, w));
  for (const char* sola : {"app-wt", "app"}) {
    const Uscita e = esegui({"--completo", "--esporta", std::string("archivi-") + sola, "--radici", sola});
    ASSERT_EQ(e.codice, 0) << e.err;
    const auto guida =
        pf::leggi_file(t_.percorso() / pf::percorso_da_testo(Json::parse(e.out)["guida"].get<std::string>()));
    ASSERT_TRUE(guida.ok());
    EXPECT_EQ(guida->find("worktree repair '"), std::string::npos) << *guida;
    const std::string atteso = std::string(sola) == std::string("app-wt")
                                   ? "- `C:\\app-wt` ← `" + pf::testo_percorso(r) + "`\n"
                                   : "- `C:\\app`: `" + pf::testo_percorso(w) + "`\n";
    EXPECT_NE(guida->find(atteso), std::string::npos) << *guida;
  }
}

}  // namespace
}  // namespace parvex
