#include "analisi/analisi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "albero.h"
#include "analisi/git.h"
#include "registro/log.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::analisi {
namespace {

namespace pf = piattaforma;
using test_albero::cartella;
using test_albero::file;

// Sets an environment variable for one test and puts the old value back.
class VariabileTemporanea {
 public:
  VariabileTemporanea(std::string nome, const std::optional<std::string>& valore)
      : nome_(std::move(nome)), vecchio_(pf::variabile(nome_)) {
    pf::imposta_variabile(nome_, valore);
  }
  ~VariabileTemporanea() { pf::imposta_variabile(nome_, vecchio_); }

 private:
  std::string nome_;
  std::optional<std::string> vecchio_;
};

// A profile of its own, so the real assistant memory is never looked at.
struct ProfiloFinto {
  test::CartellaTemporanea cartella;
  VariabileTemporanea profilo{"USERPROFILE", pf::testo_percorso(cartella.percorso())};
  fs::path progetti() const { return cartella.percorso() / ".claude" / "projects"; }
};

// A reporter whose clock moves one second at every reading, so that every
// folder gets its record.
struct Registratore {
  std::chrono::steady_clock::time_point ora{};
  std::vector<Avanzamento> ricevuti;
  std::function<void(const Avanzamento&)> alla_ricezione;
  ContestoAvanzamento ctx{[this](const Avanzamento& a) {
                            ricevuti.push_back(a);
                            if (alla_ricezione) alla_ricezione(a);
                          },
                          [this] { return ora += std::chrono::seconds(1); }};
};

struct FlagPulito {
  FlagPulito() { imposta_stop(false); }
  ~FlagPulito() { imposta_stop(false); }
};

TEST(AnalizzaRadice, MancanteOFileComeMancante) {
  test::CartellaTemporanea t;
  file(t.percorso() / "un_file");
  for (const fs::path& p : {t.percorso() / "manca", t.percorso() / "un_file"}) {
    Registratore reg;
    const auto r = analizza_radice(p, {p}, reg.ctx);
    EXPECT_EQ(r.radice, pf::testo_percorso(p));
    EXPECT_FALSE(r.esiste);
    EXPECT_FALSE(r.git.is_repo);
    EXPECT_TRUE(r.junction.empty() && r.da_portare.empty() && r.cache_escluse.empty() &&
                r.programmi_richiesti.empty());
    EXPECT_FALSE(r.memoria);
    EXPECT_EQ(r.bytes_da_archiviare, 0u);
    ASSERT_EQ(r.avvisi.size(), 1u);
    EXPECT_EQ(r.avvisi[0].codice, "cartella_inesistente");
    EXPECT_EQ(r.avvisi[0].parametri.at("percorso"), r.radice);
    EXPECT_TRUE(reg.ricevuti.empty()) << "no progress for a missing root";
  }
}

TEST(AnalizzaRadice, CacheEDimensioni) {
  FlagPulito f;
  ProfiloFinto profilo;
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  file(r / "src" / "main.rs", 1000);
  file(r / "target" / "debug" / "app", 2000);
  file(r / "web" / ".vite" / "deps.js", 300);
  file(r / "web" / "node_modules" / "a" / "index.js", 50);
  file(r / "web" / "node_modules" / "a" / "node_modules" / "b" / "index.js", 50);
  for (int i = 0; i < 10; ++i) file(r / "py" / std::to_string(i) / "__pycache__" / "m.pyc", 7);
  file(r / ".git" / "HEAD", 40);  // not a repository for git, but skipped as a cache walk must
  Registratore reg;
  const auto rap = analizza_radice(r, {r}, reg.ctx);
  ASSERT_TRUE(rap.esiste);
  ASSERT_EQ(rap.cache_escluse.size(), 4u);
  EXPECT_EQ(rap.cache_escluse[0].percorso, "target");
  EXPECT_EQ(rap.cache_escluse[0].bytes, 2000u);
  EXPECT_EQ(rap.cache_escluse[1].percorso, "web\\.vite");
  EXPECT_EQ(rap.cache_escluse[2].percorso, "web\\node_modules");
  EXPECT_EQ(rap.cache_escluse[2].bytes, 100u) << "a node_modules inside node_modules is no entry of its own";
  EXPECT_EQ(rap.cache_escluse[3].percorso, "__pycache__ (x10)");
  EXPECT_EQ(rap.cache_escluse[3].bytes, 70u);
  EXPECT_EQ(rap.cache_escluse[3].raggruppate, 10u);
  EXPECT_EQ(rap.bytes_da_archiviare, 1040u) << "the tree less the caches; .git included";
  EXPECT_EQ(rap.programmi_richiesti, std::vector<std::string>{}) << "main.rs is no marker";
  EXPECT_FALSE(rap.fermata);

  // The phase record first, then one record per folder opened, counted.
  ASSERT_GE(reg.ricevuti.size(), 2u);
  EXPECT_EQ(reg.ricevuti[0].fase, "analisi");
  EXPECT_EQ(reg.ricevuti[0].corrente, "");
  EXPECT_EQ(reg.ricevuti[1].corrente, pf::testo_percorso(r));
  EXPECT_EQ(reg.ricevuti[1].file, 1u);
  EXPECT_EQ(reg.ricevuti.back().file, reg.ricevuti.size() - 1);
}

TEST(AnalizzaRadice, SenzaRepoGit) {
  FlagPulito f;
  ProfiloFinto profilo;
  test::CartellaTemporanea t;
  file(t.percorso() / "a.txt", 5);
  auto muto = avanzamento_muto();
  const auto r = analizza_radice(t.percorso(), {t.percorso()}, muto);
  EXPECT_FALSE(r.git.is_repo);
  EXPECT_FALSE(r.git.remote);
  EXPECT_FALSE(r.git.branch);
  ASSERT_EQ(r.avvisi.size(), 1u);
  EXPECT_EQ(r.avvisi[0].codice, "nessun_repo_git");
  EXPECT_TRUE(r.avvisi[0].parametri.empty());
  EXPECT_EQ(r.bytes_da_archiviare, 5u);
}

TEST(Memoria, RadiceOAntenatoPiuVicino) {
  ProfiloFinto profilo;
  test::CartellaTemporanea t;
  const auto radice = t.percorso() / "progetti" / "web";
  cartella(radice);
  EXPECT_FALSE(trova_memoria(radice)) << "no key folder at all";

  const auto chiave_genitore = chiave_memoria(t.percorso() / "progetti");
  file(profilo.progetti() / chiave_genitore / "a.jsonl", 3);
  file(profilo.progetti() / chiave_genitore / "sotto" / "b.jsonl", 4);
  auto m = trova_memoria(radice);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->chiave, chiave_genitore);
  EXPECT_EQ(m->agganciata_a, pf::testo_percorso(t.percorso() / "progetti"));
  EXPECT_EQ(m->percorso, pf::testo_percorso(profilo.progetti() / chiave_genitore));
  EXPECT_EQ(m->file, 2u);
  EXPECT_EQ(m->bytes, 7u);

  // The root's own key wins over its parent's.
  cartella(profilo.progetti() / chiave_memoria(radice));
  m = trova_memoria(radice);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->agganciata_a, pf::testo_percorso(radice));
  EXPECT_EQ(m->file, 0u);
}

TEST(Memoria, SenzaProfiloNiente) {
  VariabileTemporanea a("USERPROFILE", std::nullopt), b("HOME", std::nullopt);
  test::CartellaTemporanea t;
  EXPECT_FALSE(trova_memoria(t.percorso()));
}

TEST(Memoria, Chiave) {
  EXPECT_EQ(chiave_memoria(pf::percorso_da_testo("C:\\Users\\dev\\web")), "C--Users-dev-web");
  EXPECT_EQ(chiave_memoria(pf::percorso_da_testo("/home/dev/web")), "-home-dev-web");
}

TEST(Stop, DuranteIlCamminoTieneGitProgrammiEMemoria) {
  FlagPulito f;
  ProfiloFinto profilo;
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  file(r / "f.bin", 1000);
  file(r / "a" / "b" / "Cargo.toml", 1);
  file(r / "node_modules" / "x", 100);
  cartella(profilo.progetti() / chiave_memoria(r));
  Registratore reg;
  // Stop pressed as soon as the root's folder is reported.
  reg.alla_ricezione = [](const Avanzamento& a) {
    if (!a.corrente.empty()) imposta_stop(true);
  };
  const auto rap = analizza_radice(r, {r}, reg.ctx);
  EXPECT_TRUE(rap.fermata);
  EXPECT_TRUE(rap.cache_escluse.empty());
  EXPECT_EQ(rap.bytes_da_archiviare, 1000u) << "only the root's own files were counted";
  EXPECT_EQ(rap.programmi_richiesti, std::vector<std::string>{"Rustlang.Rustup"});
  EXPECT_TRUE(rap.memoria);
}

TEST(Stop, ElencoProsegueConLeRadiciSeguenti) {
  FlagPulito f;
  ProfiloFinto profilo;
  test::CartellaTemporanea a, b;
  file(a.percorso() / "package.json", 10);
  file(b.percorso() / "x" / "requirements.txt", 10);
  imposta_stop(true);
  auto muto = avanzamento_muto();
  const auto rap = analizza_elenco_radici({a.percorso(), b.percorso(), a.percorso() / "manca"}, muto);
  ASSERT_EQ(rap.size(), 3u);
  EXPECT_TRUE(rap[0].fermata && rap[1].fermata);
  EXPECT_FALSE(rap[2].fermata) << "a missing root reports no stop";
  EXPECT_EQ(rap[0].bytes_da_archiviare, 0u);
  EXPECT_EQ(rap[1].programmi_richiesti, std::vector<std::string>{"Python.Python.3.12"});
}

TEST(Scansiona, PulisceIlFlagEScriveIlLog) {
  FlagPulito f;
  ProfiloFinto profilo;
  test::CartellaTemporanea t, dati;
  VariabileTemporanea locale("LOCALAPPDATA", pf::testo_percorso(dati.percorso()));
  file(t.percorso() / "a.txt", 4);
  const std::string radice = pf::testo_percorso(t.percorso());
  const std::string manca = pf::testo_percorso(t.percorso() / "manca");
  imposta_stop(true);
  svuota_log();
  std::vector<Avanzamento> ricevuti;
  ArgomentiScansione a;
  a.radici = {radice, manca};
  a.avanzamento = [&](const Avanzamento& r) { ricevuti.push_back(r); };
  const auto rap = scansiona(a);
  ASSERT_EQ(rap.size(), 2u);
  EXPECT_FALSE(rap[0].fermata) << "the scan clears the stop flag first";
  EXPECT_EQ(rap[0].bytes_da_archiviare, 4u);
  std::vector<std::string> righe;
  for (const auto& v : leggi_log()) righe.push_back(v.livello + " " + v.messaggio);
  ASSERT_EQ(righe.size(), 5u);
  EXPECT_EQ(righe[0], "info scansiona: avvio, radici=" + lista_per_log({radice, manca}));
  EXPECT_EQ(righe[1], "info scansiona: " + radice + ", 4 byte, 0 da portare, 0 junction, 1 avvisi");
  EXPECT_EQ(righe[2], "avviso scansiona: la cartella non esiste: " + manca);
  EXPECT_EQ(righe[3], "info scansiona: " + manca + ", 0 byte, 0 da portare, 0 junction, 1 avvisi");
  EXPECT_EQ(righe[4].rfind("info scansiona: concluso in ", 0), 0u) << righe[4];
  EXPECT_EQ(ricevuti.at(0).fase, "analisi");
  svuota_log();
}

TEST(Testi, ElencoCitatoEPercorsi) {
  EXPECT_EQ(lista_per_log({}), "[]");
  EXPECT_EQ(lista_per_log({"C:\\a", "x\"y", "riga\nnuova\x01"}),
            "[\"C:\\\\a\", \"x\\\"y\", \"riga\\nnuova\\u{1}\"]");
  const std::vector<std::string> testi{"", "rel/../x/", "C:\\Dati\\"};
  const auto p = pf::percorsi_da_testi(testi);
  ASSERT_EQ(p.size(), 3u);
  for (std::size_t i = 0; i < testi.size(); ++i) EXPECT_EQ(pf::testo_percorso(p[i]), testi[i]);
}

TEST(UscitaGit, IgnoratiSeparatiDaNul) {
  using namespace std::string_literals;
  const std::string uscita = "!! build/\0?? nuovo.txt\0R  nuovo\0!! vecchio\0!! a/b//\0 M x\0!! \0!! citt\xC3\xA0.env\0"
                             "!!  spazio \0"s;
  EXPECT_EQ(percorsi_ignorati(uscita, ""),
            (std::vector<std::string>{"build", "a/b", "citt\xC3\xA0.env", " spazio "}));
  const std::string sotto = "!! sub/x/\0!! altro/y\0!! sub/\0!! sub/z.env\0"s;
  EXPECT_EQ(percorsi_ignorati(sotto, "sub/"), (std::vector<std::string>{"x", "z.env"}));
}

TEST(UscitaGit, SottomoduliDalleVociDellIndice) {
  std::string uscita;
  for (const char* voce :
       {"100644 e69de29b 0\ta.txt", "160000 4b825dc6 0\tlibs/uno", "160000 1111 1\tconflitto",
        "160000 2222 2\tconflitto", "120000 3333 0\tcollegamento", "160000 5555 0\tcon\ttab", "160000 rotto"})
    uscita += std::string(voce) + '\0';
  EXPECT_EQ(percorsi_sottomoduli(uscita), (std::vector<std::string>{"libs/uno", "conflitto", "con\ttab"}));
  EXPECT_TRUE(percorsi_sottomoduli("").empty());
}

TEST(UscitaGit, WorktreeDellElenco) {
  std::string uscita;
  for (const char* campo : {"worktree /r/app", "HEAD 1234", "branch refs/heads/main", "", "worktree /r/app wt",
                            "HEAD 5678", "detached", "locked", "", "worktree ", "bare", ""})
    uscita += std::string(campo) + '\0';
  EXPECT_EQ(percorsi_worktree(uscita), (std::vector<std::string>{"/r/app", "/r/app wt"}));
  EXPECT_TRUE(percorsi_worktree("").empty());
}

TEST(UscitaGit, NumeriRigheESpazi) {
  struct Caso {
    const char* testo;
    std::uint64_t atteso;
  } casi[] = {{"3", 3},   {"+3", 3}, {"", 0},   {"3a", 0}, {"-1", 0},
              {"++3", 0}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}};
  for (const auto& c : casi) EXPECT_EQ(leggi_conteggio(c.testo), c.atteso) << c.testo;
  EXPECT_EQ(conta_righe_piene(" M a\r\n?? b\n\n   \r\n"), 2u);
  EXPECT_EQ(conta_righe_piene(""), 0u);
}

TEST(UscitaGit, RemoteSenzaCredenziali) {
  struct Caso {
    const char* remote;
    const char* atteso;
  } casi[] = {
      {"https://github.com/dev/x.git", "https://github.com/dev/x.git"},
      {"https://dev:s3greto@github.com/dev/x.git", "https://github.com/dev/x.git"},
      {"https://ghp_token123@github.com/dev/x.git", "https://github.com/dev/x.git"},
      {"HTTP://u:p@host:8080/r?q=a@b", "HTTP://host:8080/r?q=a@b"},
      {"ssh://git@example.org:22/dev/x.git", "ssh://git@example.org:22/dev/x.git"},
      {"ssh://git:pw@example.org/x", "ssh://git@example.org/x"},
      {"git@github.com:dev/x.git", "git@github.com:dev/x.git"},
      {"/srv/git/x.git", "/srv/git/x.git"},
      {"https://host/path/with@sign", "https://host/path/with@sign"},
  };
  for (const auto& c : casi) EXPECT_EQ(remote_senza_credenziali(c.remote), c.atteso) << c.remote;
}

}  // namespace
}  // namespace parvex::analisi
