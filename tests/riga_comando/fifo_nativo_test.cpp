// A project whose files are FIFOs: no mode of the program opens one, so none
// can hold a job, wake a writer or start a device.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/fifo_spia.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

TEST(FifoNelProgetto, NessunModoLiApre) {
  test::CartellaTemporanea t;
  const fs::path app = t.percorso() / "app";
  fs::create_directories(app / "sub");
  fs::create_directories(app / "ignorata");
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "vero.txt", "v").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / ".gitignore", "ignorata/\n.env\n").ok());
  const auto git = pf::trova_in_path("git");
  ASSERT_TRUE(git) << "git is needed";
  pf::OpzioniProcesso og;
  og.cartella = app;
  ASSERT_TRUE(pf::esegui_processo(*git, {"init", "-q"}, og).ok());

  // The files the recognisers, the dependency readers and the external
  // folders' search read, and plain files of a root and of an ignored folder.
  const std::vector<std::string> nomi = {"package.json", "requirements.txt", "pyproject.toml", "Cargo.toml",
                                         "composer.json", "brands_config.json", "config.json", ".env",
                                         "a.txt", "sub/b.txt", "ignorata/c.txt"};
  std::vector<std::unique_ptr<test::FifoSpia>> spie;
  for (const auto& nome : nomi) {
    spie.push_back(std::make_unique<test::FifoSpia>(app / nome));
    ASSERT_TRUE(spie.back()->creata()) << nome;
  }

  pf::OpzioniProcesso o;
  o.cartella = t.percorso();
  o.ambiente = {{"HOME", pf::testo_percorso(t.percorso())},
                {"USERPROFILE", pf::testo_percorso(t.percorso())},
                {"APPDATA", pf::testo_percorso(t.percorso() / "roaming")},
                {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  const std::vector<std::vector<std::string>> modi = {
      {"--scan", "app"},
      {"--esterni", "app"},
      {"--dipendenze", "app"},
      {"--completo", "--esporta", "D1", "--radici", "app"},
      {"--esporta", "D2", "--password", "pw", "--radici", "app"},
      {"--specchio", "M1", "--anteprima", "--radici", "app"},
      {"--specchio", "M1", "--radici", "app"},
      {"--specchio", "M2", "--password", "pw", "--radici", "app"},
  };
  for (const auto& argomenti : modi) {
    auto r = pf::esegui_processo(PARVEX_ESEGUIBILE, argomenti, o);
    ASSERT_TRUE(r.ok()) << argomenti.front();
    EXPECT_NE(r->codice, -1) << argomenti.front() << ": " << r->errori;
  }
  for (std::size_t i = 0; i < spie.size(); ++i) EXPECT_EQ(spie[i]->aperture(), 0) << nomi[i] << " opened";
}

}  // namespace
}  // namespace parvex
