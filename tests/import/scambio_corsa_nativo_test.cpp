// A thread that swaps a folder of the destination for a symbolic link to a
// folder outside, and back, again and again while an import (files and
// links, or the removal of a root it replaces) or a mirror run (plain and
// encrypted) writes below it: whatever the run ends with, nothing lands
// outside and nothing outside is removed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "specchio/specchio.h"
#include "strati/age.h"

namespace parvex::test {
namespace {

// Swaps `cartella` for a link to `fuori` and back until stopped, each time
// in one step (renameat2 with RENAME_EXCHANGE, against a link kept beside
// `fuori`): the name always holds the folder or the link, never nothing, so
// the run meets one or the other at every step. The run begins once the
// thread has tried its first swap, however late it starts.
class Scambiatore {
 public:
  Scambiatore(fs::path cartella, const fs::path& fuori)
      : cartella_(std::move(cartella)), collegamento_(fuori.parent_path() / "scambio.lnk") {
    std::error_code ec;
    fs::remove_all(collegamento_, ec);
    fs::create_directory_symlink(fuori, collegamento_);
    filo_ = std::thread([this] { corri(); });
    while (!avviato_) std::this_thread::yield();
  }
  ~Scambiatore() {
    basta_ = true;
    filo_.join();
  }
  unsigned scambi() const { return scambi_; }

 private:
  bool scambia() const {
    return ::renameat2(AT_FDCWD, cartella_.c_str(), AT_FDCWD, collegamento_.c_str(), RENAME_EXCHANGE) == 0;
  }
  void corri() {
    do {
      // Once the run has removed the folder there is nothing left to swap.
      if (scambia()) {
        ++scambi_;
        std::this_thread::yield();
        (void)scambia();
      }
      avviato_ = true;
      std::this_thread::yield();
    } while (!basta_);
  }
  fs::path cartella_, collegamento_;
  std::atomic<bool> basta_{false}, avviato_{false};
  std::atomic<unsigned> scambi_{0};
  std::thread filo_;
};

class ScambioInCorsa : public ProvaImport {
 protected:
  void SetUp() override {
    ProvaImport::SetUp();
    fuori_ = radice() / "fuori";
    fs::create_directories(fuori_);
    scrivi_testo(fuori_ / "f.txt", "da non toccare");
  }
  void fuori_intatto() {
    EXPECT_EQ(contenuto(fuori_), std::vector<std::string>{"f.txt"}) << "written through the swapped link";
    EXPECT_EQ(leggi_testo(fuori_ / "f.txt"), "da non toccare");
  }
  fs::path fuori_;
};

TEST_F(ScambioInCorsa, Import) {
  ManifestoLetto m = manifesto();
  for (int i = 0; i < 20; ++i)
    m.radici[0].junction.push_back(JunctionLetta{"sub/k" + std::to_string(i) + "/lnk", "/nessun/luogo", false});
  CostruttoreTar tar;
  tar.manifesto(testo_manifesto(m));
  for (int i = 0; i < 3000; ++i) {
    const std::string k = "dati/app/sub/k" + std::to_string(i % 20) + "/";
    tar.file(k + "f" + std::to_string(i) + ".txt", "x");
    if (i % 100 == 0) tar.file("dati/app/altra/g" + std::to_string(i) + ".txt", "y");
  }
  const auto a = archivio("a.tar.gz", tar);
  unsigned scambi = 0;
  for (int giro = 0; giro < 5; ++giro) {
    fs::remove_all(dest());
    fs::create_directories(dest() / "app" / "sub");
    {
      Scambiatore s(dest() / "app" / "sub", fuori_);
      import::OpzioniImport o;
      o.programma_installato = [](const std::string&) { return true; };
      auto muto = avanzamento_muto();
      (void)import::ripristina_archivio(a, "", dest(), {}, muto, o);
      scambi += s.scambi();
    }
    fuori_intatto();
  }
  EXPECT_GT(scambi, 0u);
}

TEST_F(ScambioInCorsa, Sostituzione) {
  // The folder outside holds files of the same names as the one emptied.
  constexpr int N = 300;
  auto nome = [](int i) { return "f" + std::to_string(i) + ".txt"; };
  for (int i = 0; i < N; ++i) scrivi_testo(fuori_ / nome(i), "da non toccare");
  const auto a = archivio("a.tar.gz", CostruttoreTar().manifesto(testo_manifesto(manifesto())).file("dati/app/n.txt", "n"));
  std::vector<std::string> attesi{"f.txt"};
  for (int i = 0; i < N; ++i) attesi.push_back(nome(i));
  std::sort(attesi.begin(), attesi.end());
  unsigned scambi = 0;
  for (int giro = 0; giro < 10; ++giro) {
    fs::remove_all(dest());
    for (int i = 0; i < N; ++i) scrivi_testo(dest() / "app" / "sub" / nome(i), "vecchio");
    {
      Scambiatore s(dest() / "app" / "sub", fuori_);
      import::OpzioniImport o;
      o.programma_installato = [](const std::string&) { return true; };
      auto muto = avanzamento_muto();
      (void)import::ripristina_archivio(a, "", dest(), {.sostituisci = true}, muto, o);
      scambi += s.scambi();
    }
    ASSERT_EQ(contenuto(fuori_), attesi) << "removed through the swapped link, round " << giro;
  }
  EXPECT_GT(scambi, 0u);
}

TEST_F(ScambioInCorsa, Specchio) {
  strati::imposta_fattore_lavoro_per_test(10);
  const fs::path r = radice() / "r";
  for (int i = 0; i < 600; ++i) scrivi_testo(r / "sub" / ("k" + std::to_string(i % 10)) / ("f" + std::to_string(i)), "x");
  unsigned scambi = 0;
  for (const std::string password : {"", "segreta"}) {
    for (int giro = 0; giro < 3; ++giro) {
      const fs::path d = radice() / "specchio";
      fs::remove_all(d);
      fs::create_directories(d / "r" / "sub");
      {
        Scambiatore s(d / "r" / "sub", fuori_);
        auto ctx = avanzamento_muto();
        (void)specchio::esegui_specchio({r}, piattaforma::testo_percorso(d), false, false, password, ctx);
        scambi += s.scambi();
      }
      fuori_intatto();
    }
  }
  strati::imposta_fattore_lavoro_per_test(std::nullopt);
  EXPECT_GT(scambi, 0u);
}

}  // namespace
}  // namespace parvex::test
