#include "esporta/guida.h"

#include <gtest/gtest.h>

#include <functional>

#include "analisi/git.h"

namespace parvex {
namespace {

Manifesto piccolo() {
  Manifesto m;
  m.versione = 1;
  m.opzioni = {true, true, true, true};
  m.modo = "intelligente";
  m.creato = "2026-03-05_09-07";
  m.utente_origine = "anna";
  m.radici.push_back({"app", "C:\\dev\\app", "https://github.com/a/app.git",
                      {{"web/lib", "C:\\dev\\lib", true}}});
  m.radici.push_back({"note", "C:\\note", std::nullopt, {}});
  m.memoria.push_back({"C--dev-app", "C:\\Users\\anna\\.claude\\projects\\C--dev-app"});
  m.programmi = {"OpenJS.NodeJS.LTS"};
  m.opzioni.includi_media = false;
  return m;
}

TEST(Guida, TestoCompletoInItaliano) {
  const std::string g = scrivi_guida(piccolo(), "app_2026-03-05_09-07.age", "it");
  const std::string atteso =
      std::string("# Parvex: come rimettere in piedi tutto\n\n") +
      "Archivio: `app_2026-03-05_09-07.age`  \nCreato: 2026-03-05_09-07  \n" + "PC di origine, utente: `anna`\n\n" +
      testi_guida("it")[6] + testi_guida("it")[7] +
      "```powershell\nwinget install --id OpenJS.NodeJS.LTS --accept-package-agreements "
      "--accept-source-agreements\n```\n\n" +
      testi_guida("it")[9] +
      "```powershell\nparvex.exe --importa <archivio> --password <la-tua-password> --in C:\\ --con-memoria\n```\n\n" +
      testi_guida("it")[12] + testi_guida("it")[30] + testi_guida("it")[13] + testi_guida("it")[14] +
      "## Cosa c'è dentro\n\n| cartella | veniva da | tornerà in | repo |\n|---|---|---|---|\n" +
      "| `app` | `C:\\dev\\app` | `C:\\app` | `https://github.com/a/app.git` |\n" +
      "| `note` | `C:\\note` | `C:\\note` | nessuno |\n\n" + testi_guida("it")[18] +
      "- `app\\web/lib` → `C:\\dev\\lib`\n\n" +
      "### Memoria dell'assistente\n\n- `C--dev-app` → verrà rimessa sotto l'utente di questo PC\n\n" +
      "## ⚠️ Questo backup NON è completo\n\nAlcuni flag erano spenti:\n\n" +
      "- media e output generati esclusi\n";
  EXPECT_EQ(g, atteso);
}

// A link of a chain holds only what changed since its base: its guide gives
// the chain import and names every archive of the chain, oldest first, or
// says that older ones are needed when the chain's names were not recorded.
TEST(Guida, AnelloDiUnaCatena) {
  Manifesto m = piccolo();
  m.memoria.clear();
  m.modo = "incrementale";
  m.catena = Catena{"incrementale", "i1.age", "2026-03-04_09-00", 2, {"p.age", "i1.age"}};
  const auto& t = testi_guida("en");
  const std::string comando =
      "```powershell\nparvex.exe --importa <archive> --password <your-password> --in C:\\ --catena\n```\n\n";
  const std::string g = scrivi_guida(m, "i2.age", "en");
  EXPECT_NE(g.find(std::string(t[9]) + comando + t[26] + "1. `p.age`\n2. `i1.age`\n3. `i2.age` (this one)\n\n" + t[29] +
                   t[12] + t[13]),
            std::string::npos)
      << g;

  m.catena->progressivo = 3;  // the names of one of the four earlier archives are not known
  const std::string ignoti = scrivi_guida(m, "i3.age", "en");
  EXPECT_NE(ignoti.find(comando + t[26] + "1. " + t[28] + "\n2. `i1.age`\n3. `i3.age` (this one)\n\n" + t[29]),
            std::string::npos)
      << ignoti;

  m.catena.reset();
  const std::string pieno = scrivi_guida(m, "p.age", "en");
  EXPECT_EQ(pieno.find("--catena"), std::string::npos);
  EXPECT_EQ(pieno.find(t[26]), std::string::npos);
}

// Each sentence only where it holds: links, memory, the build caches' section
// and the warnings of switches that leave files out only in the smart mode.
TEST(Guida, FrasiVerePerQuestoArchivio) {
  const auto& t = testi_guida("it");
  const struct {
    const char* nome;
    std::function<void(Manifesto&)> cambia;
    std::vector<const char*> presenti, assenti;
  } casi[] = {
      {"intelligente", [](Manifesto&) {}, {t[12], t[30], t[14], t[21], t[23], " --con-memoria"}, {t[22], t[24], t[25]}},
      {"senza collegamenti", [](Manifesto& m) { m.radici[0].junction.clear(); }, {t[30]}, {t[12], t[18]}},
      {"senza memoria", [](Manifesto& m) { m.memoria.clear(); }, {t[12]}, {t[30], " --con-memoria", t[19]}},
      {"completo con le cache",
       [](Manifesto& m) {
         m.modo = "completo";
         m.opzioni.includi_cache = true;
       },
       {t[13]},
       {t[14], t[21], t[23]}},
      {"completo senza le cache",
       [](Manifesto& m) {
         m.modo = "completo";
         m.opzioni.includi_cache = false;
         m.opzioni.includi_segreti = false;
       },
       {t[14]},
       {t[21], t[22], t[23]}},
      {"completo scritto prima", [](Manifesto& m) { m.modo = "completo"; }, {t[14]}, {}},
      {"completo senza memoria",
       [](Manifesto& m) {
         m.modo = "completo";
         m.opzioni.includi_memoria = false;
       },
       {t[21], t[25]},
       {t[23]}},
  };
  for (const auto& c : casi) {
    Manifesto m = piccolo();
    c.cambia(m);
    const std::string g = scrivi_guida(m, "a.age", "it");
    for (const char* p : c.presenti) EXPECT_NE(g.find(p), std::string::npos) << c.nome << ": " << p;
    for (const char* a : c.assenti) EXPECT_EQ(g.find(a), std::string::npos) << c.nome << ": " << a;
  }
}

TEST(Guida, SceltaDellaLingua) {
  const struct {
    const char* codice;
    const char* parola;
  } casi[] = {{"it", "GUIDA"}, {"EN", "GUIDA"}, {"en-US", "GUIDA"}, {"fr", "GUIDA"}, {"", "GUIDA"},
              {"en", "GUIDE"}, {"es", "GUIA"}};
  for (const auto& c : casi) EXPECT_STREQ(testi_guida(c.codice)[1], c.parola) << c.codice;
}

TEST(Guida, SenzaProgrammiSenzaRadiciTuttiIFlag) {
  Manifesto m;
  m.versione = 1;
  m.opzioni = {true, true, true, true};
  m.creato = "x";
  m.memoria.push_back({"k", "p"});
  const std::string g = scrivi_guida(m, "a.age", "en");
  EXPECT_NE(g.find("```powershell\n# no program detected from the project manifests\n```\n\n"), std::string::npos);
  EXPECT_EQ(g.find("## What is inside"), std::string::npos);
  // The memory list follows the build-cache section directly, and ends the guide.
  const std::string coda = std::string(testi_guida("en")[14]) + "### Assistant memory\n\n- `k` → " +
                           testi_guida("en")[20] + "\n\n";
  ASSERT_GE(g.size(), coda.size());
  EXPECT_EQ(g.substr(g.size() - coda.size()), coda);
}

TEST(Guida, SoloMemoriaSpenta) {
  Manifesto m;
  m.versione = 1;
  m.opzioni = {true, true, true, true};
  m.opzioni.includi_memoria = false;
  const std::string g = scrivi_guida(m, "a.age", "es");
  const std::string coda = std::string(testi_guida("es")[21]) + testi_guida("es")[25];
  EXPECT_EQ(g.substr(g.size() - coda.size()), coda);
}

// A plain archive is readable by whoever has it: its guide must not claim
// otherwise (the restore command keeps its password placeholder, harmless).
TEST(Guida, ArchivioInChiaroNonSiDiceCifrato) {
  const std::string g = scrivi_guida(piccolo(), "app_x.tar.gz", "it");
  EXPECT_EQ(g.find("cifrato"), std::string::npos);
  EXPECT_NE(g.find("--password <la-tua-password>"), std::string::npos);
  EXPECT_NE(scrivi_guida(piccolo(), "app_x.age", "it").find(testi_guida("it")[6]), std::string::npos);
}

// Each value from the project stands in a code span that only it fills: a
// fence longer than its longest run of backticks, a blank where it begins
// or ends with one, its line breaks and control characters escaped, and in
// a table's cell its "|" escaped.
TEST(Guida, ValoriInSpanDiCodiceCheNessunNomeChiude) {
  const struct {
    const char* valore;
    const char* lista;  // as the target of a link in the list of links
    const char* cella;  // as the source path in the table of roots
  } casi[] = {
      {"C:\\dev\\lib", "`C:\\dev\\lib`", "`C:\\dev\\lib`"},
      {"a`b", "``a`b``", "``a`b``"},
      {"a``b`", "``` a``b` ```", "``` a``b` ```"},
      {"`x", "`` `x ``", "`` `x ``"},
      {"", "` `", "` `"},
      {" x ", "`  x  `", "`  x  `"},
      {"   ", "`   `", "`   `"},
      {"a\nb\r\tc\x01\x7F", "`a\\nb\\r\\tc\\x01\\x7F`", "`a\\nb\\r\\tc\\x01\\x7F`"},
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9",
       "`a\\u{85}b\\u{2028}c\\u{2029}`", "`a\\u{85}b\\u{2028}c\\u{2029}`"},
      {"a|b", "`a|b`", "`a\\|b`"},
      {"città", "`città`", "`città`"},
  };
  for (const auto& c : casi) {
    Manifesto m = piccolo();
    m.radici[0].junction[0].destinazione = c.valore;
    m.radici[0].percorso_origine = c.valore;
    const std::string g = scrivi_guida(m, "a.age", "it");
    EXPECT_NE(g.find("- `app\\web/lib` → " + std::string(c.lista) + "\n"), std::string::npos) << c.valore << "\n" << g;
    EXPECT_NE(g.find("| `app` | " + std::string(c.cella) + " | `C:\\app` |"), std::string::npos) << c.valore << "\n"
                                                                                                 << g;
  }
}

// The worktrees' steps after the steps by hand: the repair of each pair
// the archive holds, at the roots' new places, as PowerShell arguments; the
// repositories to bring back; the worktrees left outside.
TEST(Guida, PassiDeiWorktree) {
  WorktreeGuida w;
  w.da_riparare = {{"app", "app-wt"}, {"o'k", "x`y"}};
  w.senza_repository = {{"solo", "D:\\repo"}};
  w.worktree_fuori = {{"note", "D:\\a, D:\\b"}};
  const TestiGuida& t = testi_guida("it");
  const std::string g = scrivi_guida(piccolo(), "a.age", "it", w);
  const std::string atteso = std::string(t[13]) + t[31] + t[32] +
                             "- `git -C 'C:\\app' worktree repair 'C:\\app-wt'`\n"
                             "- ``git -C 'C:\\o''k' worktree repair 'C:\\x`y'``\n\n" +
                             t[33] + "- `C:\\solo` ← `D:\\repo`\n\n" + t[34] + "- `C:\\note`: `D:\\a, D:\\b`\n\n" +
                             t[14];
  EXPECT_NE(g.find(atteso), std::string::npos) << g;
  EXPECT_EQ(scrivi_guida(piccolo(), "a.age", "it", {}), scrivi_guida(piccolo(), "a.age", "it"));
  EXPECT_EQ(scrivi_guida(piccolo(), "a.age", "it").find(t[31]), std::string::npos);
  for (const char* l : {"en", "es"})
    EXPECT_NE(scrivi_guida(piccolo(), "a.age", l, w).find(testi_guida(l)[32]), std::string::npos);
}

TEST(Guida, CredenzialiDelRemoteNonMostrate) {
  const struct {
    const char* dentro;
    const char* fuori;
  } casi[] = {
      {"https://user:token@github.com/a/b.git", "https://github.com/a/b.git"},
      {"https://ghp_abc@github.com/a/b.git", "https://github.com/a/b.git"},
      {"http://u:p@host:8080/x@y", "http://host:8080/x@y"},
      {"ssh://git:segreto@host/r.git", "ssh://git@host/r.git"},
      {"ssh://git@host/r.git", "ssh://git@host/r.git"},
      {"git@github.com:a/b.git", "git@github.com:a/b.git"},
      {"https://github.com/a/b.git", "https://github.com/a/b.git"},
  };
  for (const auto& c : casi) EXPECT_EQ(analisi::remote_senza_credenziali(c.dentro), c.fuori) << c.dentro;
  Manifesto m = piccolo();
  m.radici[0].git_remote = "https://anna:ghp_SEGRETO@github.com/a/app.git";
  EXPECT_EQ(scrivi_guida(m, "a.age", "it").find("ghp_SEGRETO"), std::string::npos);
}

}  // namespace
}  // namespace parvex
