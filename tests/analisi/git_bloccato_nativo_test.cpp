// git queries that cannot be answered: a project file that never ends, a
// stop while git reads one, and a repository git refuses for its owner.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "albero.h"
#include "analisi/analisi.h"
#include "analisi/git.h"
#include "git_supporto.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/fifo_spia.h"

namespace parvex::analisi {
namespace {

namespace pf = piattaforma;
using namespace std::chrono_literals;
using test_albero::file;
using test_git::commit_tutto;
using test_git::nuovo_repo;

// Far more than any run here needs: only a run that hangs reaches it.
constexpr auto ATTESA_MASSIMA = 120s;

class GitBloccato : public ::testing::Test {
 protected:
  void SetUp() override {
    test_git::isola_git();
    imposta_stop(false);
    vecchio_profilo_ = pf::variabile("USERPROFILE");
    pf::imposta_variabile("USERPROFILE", pf::testo_percorso(profilo_.percorso()));
  }
  void TearDown() override {
    imposta_stop(false);
    imposta_limite_git_per_prova(0ms);
    pf::imposta_variabile("USERPROFILE", vecchio_profilo_);
  }

  static std::future<RadiceAnalizzata> analizza_a_parte(const fs::path& radice) {
    return std::async(std::launch::async, [radice] {
      auto muto = avanzamento_muto();
      return analizza_radice(radice, {radice}, muto);
    });
  }

  // The analysis' report, or nothing when it did not end in time; then
  // whatever holds git is let go, so that the test can end.
  static std::optional<RadiceAnalizzata> attendi(std::future<RadiceAnalizzata>& f, const fs::path& fifo) {
    if (f.wait_for(ATTESA_MASSIMA) == std::future_status::ready) return f.get();
    while (f.wait_for(100ms) != std::future_status::ready) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    f.get();
    return std::nullopt;
  }

  static const Avviso* avviso(const RadiceAnalizzata& r, const std::string& codice) {
    for (const auto& a : r.avvisi)
      if (a.codice == codice) return &a;
    return nullptr;
  }

  test::CartellaTemporanea t_;
  test::CartellaTemporanea profilo_;
  std::optional<std::string> vecchio_profilo_;
};

// A repository whose configuration includes `incluso` (beside .git/config).
void includi_nella_configurazione(const fs::path& r) {
  auto c = pf::leggi_file(r / ".git" / "config");
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".git" / "config", *c + "[include]\n\tpath = incluso\n").ok());
}

// A FIFO where git reads a project's ignore rules or its configuration
// makes git wait for good; the query is ended at its bound and the
// analysis goes on, saying so.
TEST_F(GitBloccato, UnFileSenzaFineFermaSoloLaDomanda) {
  imposta_limite_git_per_prova(2s);
  int n = 0;
  for (const char* dove : {".gitignore", ".git/info/exclude", ".git/incluso"}) {
    SCOPED_TRACE(dove);
    const fs::path r = t_.percorso() / ("repo" + std::to_string(++n));
    nuovo_repo(r);
    file(r / "a.txt", 3);
    commit_tutto(r, "primo");
    fs::create_directories((r / dove).parent_path());
    std::error_code ec;
    fs::remove(r / dove, ec);
    if (std::string(dove) == ".git/incluso") includi_nella_configurazione(r);
    test::FifoSenzaFine fifo(r / dove);
    ASSERT_TRUE(fifo.creata());
    auto futuro = analizza_a_parte(r);
    const auto rap = attendi(futuro, r / dove);
    ASSERT_TRUE(rap) << "the analysis waited on git without end";
    const Avviso* a = avviso(*rap, "git_scaduto");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parametri.at("percorso"), pf::testo_percorso(r));
    EXPECT_EQ(avviso(*rap, "nessun_repo_git"), nullptr) << "not taken for a folder without git";
    EXPECT_GT(rap->bytes_da_archiviare, 0u) << "the walks still ran";
  }
}

// A stop ends a git query at once while it reads a file that never ends
// (a FIFO the configuration includes, held open with nothing written):
// the bound here is far away.
TEST_F(GitBloccato, LoStopFermaLaDomandaInCorso) {
  imposta_limite_git_per_prova(std::chrono::duration_cast<std::chrono::milliseconds>(1h));
  const fs::path r = t_.percorso() / "repo";
  nuovo_repo(r);
  file(r / "a.txt", 3);
  commit_tutto(r, "primo");
  includi_nella_configurazione(r);
  test::FifoSenzaFine fifo(r / ".git" / "incluso");
  ASSERT_TRUE(fifo.creata());
  auto futuro = analizza_a_parte(r);
  ASSERT_TRUE(fifo.trattieni()) << "git opened the file";
  // git is reading it now, and waits for data that never come.
  imposta_stop(true);
  const bool finita = futuro.wait_for(ATTESA_MASSIMA) == std::future_status::ready;
  fifo.lascia();
  if (!finita) (void)attendi(futuro, r / ".git" / "incluso");
  ASSERT_TRUE(finita) << "the stop did not end the git query";
  const auto rap = futuro.get();
  const Avviso* a = avviso(rap, "git_interrotto");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->parametri.at("percorso"), pf::testo_percorso(r));
  EXPECT_TRUE(rap.fermata);
}

// A repository owned by another user, which git refuses to read ("dubious
// ownership"), is told from a folder that is no repository at all.
TEST_F(GitBloccato, RepositoryRifiutatoPerIlProprietario) {
  const auto chown = pf::trova_in_path("chown");
  if (!chown) GTEST_SKIP() << "chown missing";
  const fs::path r = t_.percorso() / "repo";
  nuovo_repo(r);
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitignore", ".env\n").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".env", "TOKEN=segreto\n").ok());
  file(r / "a.txt", 3);
  commit_tutto(r, "primo");
  {
    const auto mio = analizza_a_parte(r).get();
    ASSERT_EQ(mio.da_portare.size(), 1u) << "read as its owner, git lists .env";
  }
  auto c = pf::esegui_processo(*chown, {"-R", "65534:65534", pf::testo_percorso(r)});
  ASSERT_TRUE(c.ok() && c->codice == 0);
  const auto rap = analizza_a_parte(r).get();
  EXPECT_FALSE(rap.git.is_repo);
  const Avviso* a = avviso(rap, "repo_git_rifiutato");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->parametri.at("percorso"), pf::testo_percorso(r));
  EXPECT_EQ(avviso(rap, "nessun_repo_git"), nullptr);
}

}  // namespace
}  // namespace parvex::analisi
