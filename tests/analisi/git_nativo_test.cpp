// The analysis against real git repositories made by the fixtures.
#include <gtest/gtest.h>

#include <map>

#include "albero.h"
#include "analisi/analisi.h"
#include "analisi/cammino_radice.h"
#include "analisi/git.h"
#include "git_supporto.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::analisi {
namespace {

namespace pf = piattaforma;
using test_albero::cartella;
using test_albero::file;
using test_git::commit_tutto;
using test_git::git;
using test_git::nuovo_repo;

class GitVero : public ::testing::Test {
 protected:
  void SetUp() override {
    test_git::isola_git();
    imposta_stop(false);
    vecchio_profilo_ = pf::variabile("USERPROFILE");
    pf::imposta_variabile("USERPROFILE", pf::testo_percorso(profilo_.percorso()));
  }
  void TearDown() override { pf::imposta_variabile("USERPROFILE", vecchio_profilo_); }

  RadiceAnalizzata analizza(const fs::path& radice) {
    auto muto = avanzamento_muto();
    return analizza_radice(radice, {radice}, muto);
  }

  static std::map<std::string, VoceDaPortare> per_percorso(const RadiceAnalizzata& r) {
    std::map<std::string, VoceDaPortare> m;
    for (const auto& v : r.da_portare) m[v.percorso] = v;
    return m;
  }

  // The root's notice of `codice`, or none.
  static const Avviso* avviso(const RadiceAnalizzata& r, const std::string& codice) {
    for (const auto& a : r.avvisi)
      if (a.codice == codice) return &a;
    return nullptr;
  }
  static bool ha_avviso(const RadiceAnalizzata& r, const std::string& codice) { return avviso(r, codice) != nullptr; }

  test::CartellaTemporanea t_;
  test::CartellaTemporanea profilo_;
  std::optional<std::string> vecchio_profilo_;
};

TEST_F(GitVero, StatoConOriginECommitNonPushati) {
  const auto origine = t_.percorso() / "origine.git";
  cartella(origine);
  git(origine, {"init", "-q", "--bare"});
  const auto r = t_.percorso() / "lavoro";
  nuovo_repo(r);
  file(r / "a.txt", 3);
  commit_tutto(r, "primo");
  git(r, {"remote", "add", "origin", pf::testo_percorso(origine)});
  git(r, {"push", "-q", "-u", "origin", "main"});
  for (int i = 0; i < 3; ++i) {
    file(r / ("n" + std::to_string(i)), 1);
    commit_tutto(r, "altro");
  }
  file(r / "a.txt", 5);        // changed
  file(r / "nuovo.txt", 1);    // untracked
  auto rap = analizza(r);
  EXPECT_TRUE(rap.git.is_repo);
  EXPECT_EQ(rap.git.remote, pf::testo_percorso(origine));
  EXPECT_EQ(rap.git.branch, "main");
  EXPECT_EQ(rap.git.commit_non_pushati, 3u);
  EXPECT_EQ(rap.git.file_sporchi, 2u);
  ASSERT_EQ(rap.avvisi.size(), 1u);
  EXPECT_EQ(rap.avvisi[0].codice, "commit_non_pushati");
  EXPECT_EQ(rap.avvisi[0].parametri.at("quanti"), "3");

  // A branch with no upstream: nothing to count, no warning.
  git(r, {"checkout", "-q", "-b", "locale"});
  rap = analizza(r);
  EXPECT_EQ(rap.git.branch, "locale");
  EXPECT_EQ(rap.git.commit_non_pushati, 0u);
  EXPECT_TRUE(rap.avvisi.empty());

  // A detached head: the branch is an empty text, not absent.
  git(r, {"checkout", "-q", "--detach"});
  rap = analizza(r);
  ASSERT_TRUE(rap.git.branch);
  EXPECT_EQ(*rap.git.branch, "");
  EXPECT_NE(json_compatto(json_stato_git(rap.git)).find("\"branch\":\"\","), std::string::npos);
}

TEST_F(GitVero, RemoteSenzaCredenzialiERepoCheNascondeIgnorati) {
  const auto r = t_.percorso() / "r";
  nuovo_repo(r);
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitignore", ".env\n").ok());
  commit_tutto(r, "primo");
  file(r / ".env", 8);
  git(r, {"remote", "add", "origin", "https://dev:ghp_segreto@example.org/dev/r.git"});
  // A repository set to show no untracked files still has its ignored secret listed.
  git(r, {"config", "status.showUntrackedFiles", "no"});
  const auto rap = analizza(r);
  EXPECT_EQ(rap.git.remote, "https://example.org/dev/r.git");
  ASSERT_EQ(rap.da_portare.size(), 1u);
  EXPECT_EQ(rap.da_portare[0].percorso, ".env");
  EXPECT_TRUE(rap.da_portare[0].sensibile);
}

TEST_F(GitVero, SenzaOriginNienteRemote) {
  const auto r = t_.percorso() / "solo";
  nuovo_repo(r);
  commit_tutto(r, "vuoto");
  const auto rap = analizza(r);
  EXPECT_TRUE(rap.git.is_repo);
  EXPECT_FALSE(rap.git.remote);
  EXPECT_FALSE(ha_avviso(rap, "nessun_repo_git"));
}

TEST_F(GitVero, ContenutoIgnoratoClassificato) {
  const auto r = t_.percorso() / "progetto";
  nuovo_repo(r);
  file(r / ".gitignore");
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitignore",
                                      ".env\nsecrets/\nstorage/uploads/\nbuild/\nnode_modules/\nweb/.vite/\n"
                                      "web/dist/\nbackup/\noutput/\nsite_config.json\nchat_history.json\n"
                                      "config.json\n*.log\n*.ign\ncitt\xC3\xA0/\n")
                  .ok());
  for (int i = 0; i < 10; ++i) file(r / "src" / ("f" + std::to_string(i) + ".txt"), 10);
  file(r / "web" / "index.html", 10);
  file(r / "storage" / "LEGGIMI", 1);  // so that git names uploads/, not storage/
  commit_tutto(r, "sorgenti");

  file(r / ".env", 20);
  file(r / "secrets" / "a.txt", 30);
  file(r / "storage" / "uploads" / "foto.png", 40);
  file(r / "build" / "app.bin", 1000);
  file(r / "build" / ".env", 5);
  file(r / "build" / "node_modules" / "grande", 5000);
  file(r / "node_modules" / "pacchetto" / "index.js", 7000);
  file(r / "web" / ".vite" / "deps.js", 60);
  file(r / "web" / "dist" / "bundle.js", 70);
  for (int i = 0; i < 10; ++i) file(r / "backup" / "src" / ("f" + std::to_string(i) + ".txt"), 10);
  file(r / "output" / "report.pdf", 80);
  file(r / "site_config.json", 90);
  file(r / "chat_history.json", 91);
  file(r / "config.json", 92);
  file(r / "debug.log", 93);
  file(r / "citt\xC3\xA0" / "dati.bin", 94);
  file(r / "virgo\"lette.ign", 95);
  file(r / "tab\tnome.ign", 96);
  file(r / "a capo\nnome.ign", 97);

  const auto rap = analizza(r);
  const auto m = per_percorso(rap);
  struct Atteso {
    const char* percorso;
    std::uint64_t bytes;
    Categoria categoria;
    bool sensibile;
  } attesi[] = {
      {".env", 20, Categoria::Segreti, true},
      {"secrets", 30, Categoria::Altro, false},  // only the names inside are tested
      {"storage/uploads", 40, Categoria::Segreti, false},
      {"build", 1005, Categoria::OutputBuild, true},
      {"web/dist", 70, Categoria::OutputBuild, false},
      {"backup", 100, Categoria::CopiaSpecchio, false},
      {"output", 80, Categoria::MediaGenerati, false},
      {"site_config.json", 90, Categoria::Configurazione, false},
      {"chat_history.json", 91, Categoria::Configurazione, false},
      {"config.json", 92, Categoria::Altro, false},
      {"debug.log", 93, Categoria::Altro, false},
      {"citt\xC3\xA0", 94, Categoria::Altro, false},
      {"virgo\"lette.ign", 95, Categoria::Altro, false},
      {"tab\tnome.ign", 96, Categoria::Altro, false},
      {"a capo\nnome.ign", 97, Categoria::Altro, false},
  };
  for (const auto& a : attesi) {
    auto it = m.find(a.percorso);
    ASSERT_NE(it, m.end()) << "missing: " << a.percorso << "\n" << json_indentato(json_radice_analizzata(rap));
    EXPECT_EQ(it->second.bytes, a.bytes) << a.percorso;
    EXPECT_EQ(it->second.categoria, a.categoria) << a.percorso;
    EXPECT_EQ(it->second.sensibile, a.sensibile) << a.percorso;
  }
  EXPECT_EQ(rap.da_portare.size(), std::size(attesi)) << "caches give no entry";
  for (std::size_t i = 1; i < rap.da_portare.size(); ++i)
    EXPECT_GE(rap.da_portare[i - 1].bytes, rap.da_portare[i].bytes) << "largest first";

  // build/ is ignored output, but the cache walk still finds the cache in it.
  ASSERT_EQ(rap.cache_escluse.size(), 3u);
  EXPECT_EQ(rap.cache_escluse[0].percorso, "node_modules");
  EXPECT_EQ(rap.cache_escluse[1].percorso, "build\\node_modules");
  EXPECT_EQ(rap.cache_escluse[2].percorso, "web\\.vite");
  EXPECT_TRUE(ha_avviso(rap, "cifratura_obbligatoria"));
  EXPECT_FALSE(ha_avviso(rap, "nessun_repo_git"));

  // The whole tree (.git included) less the caches and the build output.
  auto muto = avanzamento_muto();
  std::uint64_t contatore = 0;
  const std::uint64_t totale = dimensione_cartella(r, muto, contatore);
  EXPECT_EQ(rap.bytes_da_archiviare, totale - 7000 - 5000 - 60 - 1005 - 70);
}

TEST_F(GitVero, RepositoryAnnidati) {
  const auto r = t_.percorso() / "esterno";
  nuovo_repo(r);
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitignore", "libs/tool/\nlibs/pulito/\na/\n").ok());
  file(r / "libs" / "LEGGIMI", 1);  // so that git names the folders inside libs/
  commit_tutto(r, "primo");

  const auto tool = r / "libs" / "tool";
  nuovo_repo(tool);
  ASSERT_TRUE(pf::scrivi_file_atomico(tool / ".gitignore", "out/\n").ok());
  for (int i = 0; i < 5; ++i) file(tool / "src" / std::to_string(i), 1);
  commit_tutto(tool, "tool");
  file(tool / "out" / "x.bin", 50);

  const auto pulito = r / "libs" / "pulito";
  nuovo_repo(pulito);
  file(pulito / "sorgente.c", 12);
  commit_tutto(pulito, "pulito");

  // a (depth 1) / b (2) / c (3) each ignore their child; d, at depth 4, is an
  // ordinary entry even though it is a repository ignoring "out/".
  fs::path p = r;
  for (const char* n : {"a", "b", "c", "d"}) {
    p /= n;
    nuovo_repo(p);
    const std::string figlio = std::string(1, static_cast<char>(n[0] + 1)) + "/\n";
    ASSERT_TRUE(pf::scrivi_file_atomico(p / ".gitignore", std::string(n) == "d" ? "out/\n" : figlio).ok());
    commit_tutto(p, n);
  }
  file(p / "out" / "y.bin", 9);

  const auto rap = analizza(r);
  const auto m = per_percorso(rap);
  ASSERT_TRUE(m.count("libs/tool/out")) << json_indentato(json_radice_analizzata(rap));
  EXPECT_EQ(m.at("libs/tool/out").bytes, 50u);
  EXPECT_FALSE(m.count("libs/tool"));
  ASSERT_TRUE(m.count("libs/pulito")) << "nothing ignored inside: one entry";
  EXPECT_TRUE(m.count("a/b/c/d"));
  EXPECT_FALSE(m.count("a/b/c/d/out"));
  EXPECT_EQ(rap.da_portare.size(), 3u);
}

TEST_F(GitVero, RadiceSottoLaCimaDelRepository) {
  const auto r = t_.percorso() / "repo";
  nuovo_repo(r);
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitignore", ".env\nbuild/\n").ok());
  file(r / "sub" / "tieni.txt", 1);
  commit_tutto(r, "primo");
  file(r / ".env", 11);
  file(r / "sub" / ".env", 22);
  file(r / "sub" / "build" / "x", 33);
  file(r / "altro" / "build" / "y", 44);

  const auto rap = analizza(r / "sub");
  EXPECT_TRUE(rap.git.is_repo);
  const auto m = per_percorso(rap);
  ASSERT_EQ(m.size(), 2u) << json_indentato(json_radice_analizzata(rap));
  EXPECT_EQ(m.at(".env").bytes, 22u);
  EXPECT_TRUE(m.at(".env").sensibile);
  EXPECT_EQ(m.at("build").bytes, 33u);
  EXPECT_EQ(m.at("build").categoria, Categoria::OutputBuild);
}

TEST_F(GitVero, SoloLetturaNienteHookNeIndiceRiscritto) {
  const auto r = t_.percorso() / "non_fidato";
  nuovo_repo(r);
  file(r / "a.txt", 4);
  commit_tutto(r, "primo");
  // A file-system monitor hook planted in the repository's configuration.
  const auto segno = t_.percorso() / "hook_eseguito";
  const auto hook = t_.percorso() / "hook.sh";
  ASSERT_TRUE(pf::scrivi_file_atomico(hook, "#!/bin/sh\ntouch '" + pf::testo_percorso(segno) + "'\n").ok());
  fs::permissions(hook, fs::perms::owner_all);
  git(r, {"config", "core.fsmonitor", pf::testo_percorso(hook)});
  // Stat data that no longer matches the index: a plain status would
  // refresh it and write the index back.
  ASSERT_TRUE(pf::imposta_modificato(r / "a.txt", 1000000000).ok());
  const auto indice_prima = pf::leggi_file(r / ".git" / "index");
  ASSERT_TRUE(indice_prima.ok());

  const auto rap = analizza(r);
  EXPECT_TRUE(rap.git.is_repo);
  EXPECT_EQ(rap.git.file_sporchi, 0u);
  EXPECT_FALSE(fs::exists(segno)) << "the repository's hook ran";
  const auto indice_dopo = pf::leggi_file(r / ".git" / "index");
  ASSERT_TRUE(indice_dopo.ok());
  EXPECT_TRUE(*indice_prima == *indice_dopo) << "the index was rewritten";
  EXPECT_FALSE(fs::exists(r / ".git" / "index.lock"));
}

// A command named by the repository that leaves a marker when it runs.
std::string lascia_segno(const fs::path& segno, const std::string& poi = "") {
  return "touch '" + pf::testo_percorso(segno) + "'" + poi;
}

bool segni_lasciati(const std::vector<fs::path>& segni, std::string& quali) {
  for (const auto& s : segni)
    if (fs::exists(s)) quali += pf::testo_percorso(s.filename()) + " ";
  return !quali.empty();
}

TEST_F(GitVero, FiltriDelRepositoryMaiEseguiti) {
  const auto r = t_.percorso() / "filtri";
  nuovo_repo(r);
  file(r / "a.txt", 4);
  file(r / "b.txt", 4);
  file(r / ".env", 5);
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitattributes", "a.txt filter=pulito\nb.txt filter=a.b=c\n").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitignore", ".env\n").ok());
  commit_tutto(r, "primo");
  // The drivers planted in the repository's configuration, one marked
  // required, one long-running and named with a dot and an "=".
  const std::vector<fs::path> segni{t_.percorso() / "clean", t_.percorso() / "smudge", t_.percorso() / "process"};
  git(r, {"config", "filter.pulito.clean", "sh -c \"" + lascia_segno(segni[0], "; cat") + "\""});
  git(r, {"config", "filter.pulito.smudge", "sh -c \"" + lascia_segno(segni[1], "; cat") + "\""});
  git(r, {"config", "filter.pulito.required", "true"});
  git(r, {"config", "filter.a.b=c.process", lascia_segno(segni[2])});
  // Stale stat data: git would pass both files through their filters.
  ASSERT_TRUE(pf::imposta_modificato(r / "a.txt", 1000000000).ok());
  ASSERT_TRUE(pf::imposta_modificato(r / "b.txt", 1000000000).ok());

  const auto rap = analizza(r);
  std::string quali;
  EXPECT_FALSE(segni_lasciati(segni, quali)) << "the repository's filters ran: " << quali;
  EXPECT_TRUE(rap.git.is_repo);
  EXPECT_EQ(rap.git.file_sporchi, 0u) << "the status still runs, the required filter does not fail it";
  EXPECT_EQ(per_percorso(rap).count(".env"), 1u) << json_indentato(json_radice_analizzata(rap));
}

TEST_F(GitVero, SottomoduloNonEseguito) {
  const auto r = t_.percorso() / "sopra";
  nuovo_repo(r);
  file(r / "a.txt", 2);
  const auto sotto = r / "sotto";
  nuovo_repo(sotto);
  file(sotto / "s.txt", 3);
  commit_tutto(sotto, "sotto");
  commit_tutto(r, "sopra");  // the nested repository as a submodule's entry
  // The submodule's own configuration names a filter for its files.
  const std::vector<fs::path> segni{t_.percorso() / "clean"};
  cartella(sotto / ".git" / "info");
  ASSERT_TRUE(pf::scrivi_file_atomico(sotto / ".git" / "info" / "attributes", "* filter=suo\n").ok());
  git(sotto, {"config", "filter.suo.clean", "sh -c \"" + lascia_segno(segni[0], "; cat") + "\""});
  ASSERT_TRUE(pf::imposta_modificato(sotto / "s.txt", 1000000000).ok());

  const auto rap = analizza(r);
  std::string quali;
  EXPECT_FALSE(segni_lasciati(segni, quali)) << "the submodule's filter ran";
  EXPECT_TRUE(rap.git.is_repo);
}

// Submodules two deep, each ignoring its own secrets: the root's status
// never names them, each submodule's own listing does, under its path.
TEST_F(GitVero, SegretiIgnoratiDaiSottomoduli) {
  const auto fonti = t_.percorso() / "fonti";
  auto repo_che_ignora = [&](const fs::path& p, const std::string& ignora) {
    nuovo_repo(p);
    ASSERT_TRUE(pf::scrivi_file_atomico(p / ".gitignore", ignora).ok());
    file(p / "codice.txt", 3);
    commit_tutto(p, "primo");
  };
  auto aggiungi_sottomodulo = [&](const fs::path& in, const fs::path& fonte, const std::string& dove) {
    git(in, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", pf::testo_percorso(fonte), dove});
    commit_tutto(in, "sottomodulo " + dove);
  };
  repo_che_ignora(fonti / "b", ".env\n");
  repo_che_ignora(fonti / "a", ".env\ncache.bin\n");
  aggiungi_sottomodulo(fonti / "a", fonti / "b", "b");
  repo_che_ignora(fonti / "mai", ".env\n");

  const auto r = t_.percorso() / "progetto";
  repo_che_ignora(r, "build/\n");
  aggiungi_sottomodulo(r, fonti / "a", "sub/a");
  aggiungi_sottomodulo(r, fonti / "mai", "mai");
  git(r, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
  git(r, {"submodule", "deinit", "-q", "mai"});  // registered, not initialised: nothing to list
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "sub" / "a" / ".env", "API_KEY=uno\n").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "sub" / "a" / "cache.bin", "12345").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "sub" / "a" / "b" / ".env", "API_KEY=due\n").ok());
  file(r / "build" / "x", 7);

  const auto rap = analizza(r);
  const auto m = per_percorso(rap);
  ASSERT_TRUE(m.count("sub/a/.env")) << json_indentato(json_radice_analizzata(rap));
  ASSERT_TRUE(m.count("sub/a/b/.env")) << json_indentato(json_radice_analizzata(rap));
  for (const char* p : {"sub/a/.env", "sub/a/b/.env"}) {
    EXPECT_TRUE(m.at(p).sensibile) << p;
    EXPECT_EQ(m.at(p).categoria, Categoria::Segreti) << p;
    EXPECT_EQ(m.at(p).bytes, 12u) << p;
  }
  ASSERT_TRUE(m.count("sub/a/cache.bin"));
  EXPECT_EQ(m.at("sub/a/cache.bin").categoria, Categoria::Altro);
  EXPECT_TRUE(m.count("build"));
  EXPECT_EQ(m.size(), 4u) << json_indentato(json_radice_analizzata(rap));
  EXPECT_TRUE(ha_avviso(rap, "cifratura_obbligatoria"));
}

// A worktree beside its repository: each side is told of the other.
TEST_F(GitVero, WorktreeESuoRepository) {
  const auto r = t_.percorso() / "app";
  nuovo_repo(r);
  file(r / "a.txt", 2);
  commit_tutto(r, "primo");
  const auto w = t_.percorso() / "app wt";
  git(r, {"worktree", "add", "-q", "-b", "ramo", pf::testo_percorso(w)});

  const auto rap_w = analizza(w);
  EXPECT_TRUE(rap_w.git.is_repo);
  const Avviso* a = avviso(rap_w, "worktree_git");
  ASSERT_NE(a, nullptr) << json_indentato(json_radice_analizzata(rap_w));
  EXPECT_EQ(a->parametri.at("percorso"), pf::testo_percorso(w));
  EXPECT_TRUE(fs::equivalent(pf::percorso_da_testo(a->parametri.at("repository")), r));
  EXPECT_EQ(avviso(rap_w, "worktree_collegati"), nullptr);

  const auto rap_r = analizza(r);
  const Avviso* b = avviso(rap_r, "worktree_collegati");
  ASSERT_NE(b, nullptr) << json_indentato(json_radice_analizzata(rap_r));
  EXPECT_EQ(b->parametri.at("quanti"), "1");
  EXPECT_TRUE(fs::equivalent(pf::percorso_da_testo(b->parametri.at("worktree")), w));
  EXPECT_EQ(avviso(rap_r, "worktree_git"), nullptr);

  // A plain repository and a submodule are neither.
  const auto solo = t_.percorso() / "solo";
  nuovo_repo(solo);
  commit_tutto(solo, "primo");
  const auto rap_s = analizza(solo);
  EXPECT_EQ(avviso(rap_s, "worktree_git"), nullptr);
  EXPECT_EQ(avviso(rap_s, "worktree_collegati"), nullptr);
}

TEST_F(GitVero, NessunPrelievoPerUnCloneParziale) {
  const auto origine = t_.percorso() / "origine";
  nuovo_repo(origine);
  file(origine / "o.txt", 2);
  commit_tutto(origine, "origine");
  const auto r = t_.percorso() / "parziale";
  nuovo_repo(r);
  file(r / "a.txt", 2);
  commit_tutto(r, "primo");
  // A partial clone that lacks the tree of its HEAD: a status would fetch it
  // from the promisor remote with the upload program the configuration names.
  std::string albero = git(r, {"rev-parse", "HEAD^{tree}"});
  while (!albero.empty() && (albero.back() == '\n' || albero.back() == '\r')) albero.pop_back();
  ASSERT_EQ(albero.size(), 40u);
  ASSERT_TRUE(fs::remove(r / ".git" / "objects" / albero.substr(0, 2) / albero.substr(2)));
  const std::vector<fs::path> segni{t_.percorso() / "uploadpack"};
  git(r, {"config", "core.repositoryformatversion", "1"});
  git(r, {"config", "extensions.partialClone", "origin"});
  git(r, {"config", "remote.origin.url", pf::testo_percorso(origine)});
  git(r, {"config", "remote.origin.promisor", "true"});
  git(r, {"config", "remote.origin.uploadpack", lascia_segno(segni[0], "; git-upload-pack")});

  const auto rap = analizza(r);
  std::string quali;
  EXPECT_FALSE(segni_lasciati(segni, quali)) << "the repository's upload program ran";
  EXPECT_TRUE(rap.git.is_repo);
}

TEST_F(GitVero, EseguiGitTagliaEFallisce) {
  const auto r = t_.percorso() / "r";
  nuovo_repo(r);
  EXPECT_EQ(esegui_git(r, {"rev-parse", "--is-inside-work-tree"}), "true");
  EXPECT_FALSE(esegui_git(r, {"non-un-comando"}));
  EXPECT_FALSE(esegui_git(t_.percorso() / "manca", {"status"}));
  // Outside any work tree git fails: no repository, and no other query.
  const auto fuori = t_.percorso() / "fuori";
  cartella(fuori);
  EXPECT_FALSE(esegui_git(fuori, {"status", "--porcelain"}));
  EXPECT_TRUE(elenca_ignorati(fuori, "", 0).empty());
}

TEST_F(GitVero, SenzaGitNessunRepo) {
  const auto r = t_.percorso() / "r";
  nuovo_repo(r);
  const auto path = pf::variabile("PATH");
  pf::imposta_variabile("PATH", pf::testo_percorso(t_.percorso()));
  const auto rap = analizza(r);
  pf::imposta_variabile("PATH", path);
  EXPECT_FALSE(rap.git.is_repo);
  EXPECT_TRUE(ha_avviso(rap, "nessun_repo_git"));
}

}  // namespace
}  // namespace parvex::analisi
