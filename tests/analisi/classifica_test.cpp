/*
 * Checks how the entries of a root are put into categories, searched for sensitive names, measured
 * without caches and scanned for project markers. The table tests give one name per row; the
 * others build a small tree in a temporary folder and compare the answer with a value worked out
 * by hand. The last test runs two of the functions tested earlier as the reference for the one
 * that joins their answers, so a change of rule in either must reach the joined walk too.
 */
#include "analisi/classifica.h"

#include <gtest/gtest.h>

#include "albero.h"
#include "analisi/programmi.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::analisi {
namespace {

using test_albero::cartella;
using test_albero::file;

// Most words match anywhere in the name and in any case: "tokenizer.py" holds "token",
// ".environment" holds ".env". "accounts.json" must end the name, so "my-accounts.json" matches
// and "accounts.json.bak" does not. The literals split before "EN" and "AL" keep the hex escape
// from taking in the E or the A, which are hex digits too.
TEST(NomeSensibile, Tabella) {
  struct Caso {
    const char* nome;
    bool atteso;
  } casi[] = {
      {".env", true},          {".environment", true},       {"tokenizer.py", true},
      {"ACCOUNTS.JSON", true}, {"my-accounts.json", true},   {"accounts.json.bak", false},
      {"Config.PHP", true},    {"db_PASSWORD.txt", true},    {"ApiKey", true},
      {"readme.md", false},    {"config.json", false},       {"secrets", true},
      {"segr\xC3\xA9to", false},
      {"TO\xE2\x84\xAA" "EN", true},  // KELVIN SIGN lower-cases to "k"
      {"CREDENT\xC4\xB0" "AL", false},  // dotted capital I lower-cases to "i" + a combining dot
  };
  for (const auto& c : casi) EXPECT_EQ(nome_sensibile(c.nome), c.atteso) << c.nome;
}

TEST(Classifica, RegoleSuiNomi) {
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  // The configuration rule looks at the disk, so its rows need real entries. "_config.json"
  // matches and "config.json" does not, although both are there: the underscore is part of the
  // ending.
  file(r / "site_config.json");
  cartella(r / "dir_config.json");
  file(r / "chat_history.json");
  file(r / "config.json");
  file(r / "_config.json");
  struct Caso {
    const char* relativo;
    // Input to classifica, not an expected result: each row picks the flag by hand, so the order
    // of the rules can be tried apart from the name test.
    bool sensibile;
    Categoria attesa;
  } casi[] = {
      {"build", true, Categoria::OutputBuild},  // build output wins over the sensitive flag
      {"web/dist", false, Categoria::OutputBuild},
      {"dist/app.config.js", false, Categoria::OutputBuild},
      {"a/gen/b", false, Categoria::Altro},  // only the first and the last part
      {".env", true, Categoria::Segreti},
      {"storage/uploads", false, Categoria::Segreti},
      {"var/queues/x.log", false, Categoria::Segreti},
      {"pdf-assets", false, Categoria::MediaGenerati},
      {"site/contenuti/img", false, Categoria::MediaGenerati},
      {"site_config.json", false, Categoria::Configurazione},
      {"dir_config.json", false, Categoria::Altro},  // a folder is no configuration file
      {"chat_history.json", false, Categoria::Configurazione},
      {"config.json", false, Categoria::Altro},
      {"_config.json", false, Categoria::Configurazione},
      {"manca_config.json", false, Categoria::Altro},  // not on disk
  };
  // Most rows have nothing on disk, "web/dist" among them: those rules go by the relative path
  // alone.
  for (const auto& c : casi)
    EXPECT_EQ(classifica(r, c.relativo, r / c.relativo, c.sensibile), c.attesa) << c.relativo;
}

// A root with ten files, and a folder holding `copie` of them plus `altri`
// files of its own.
void albero_specchio(const fs::path& r, int copie, int altri) {
  // Files under backup/src repeat a path that exists under the root, such as src/f0.txt, while the
  // "solo" files have no twin there. `copie` must stay at 10 or below, or the surplus would count
  // as files without a twin.
  for (int i = 0; i < 10; ++i) file(r / "src" / ("f" + std::to_string(i) + ".txt"));
  for (int i = 0; i < copie; ++i) file(r / "backup" / "src" / ("f" + std::to_string(i) + ".txt"));
  for (int i = 0; i < altri; ++i) file(r / "backup" / ("solo" + std::to_string(i)));
}

// The share of copies decides: 7 of 10 is enough, 6 of 10 is not. A minimum number of files
// applies as well, since 4 copies out of 4 still answer false.
TEST(CopiaSpecchio, SogliaEMinimo) {
  struct Caso {
    int copie, altri;
    bool atteso;
  } casi[] = {{7, 3, true}, {4, 0, false}, {6, 4, false}, {10, 0, true}};
  for (const auto& c : casi) {
    // A new folder for each case: in a shared one the 7 copies of the first case would still be
    // there when the second wants 4.
    test::CartellaTemporanea t;
    albero_specchio(t.percorso(), c.copie, c.altri);
    EXPECT_EQ(copia_specchio(t.percorso(), t.percorso() / "backup"), c.atteso) << c.copie << "/" << c.altri;
    // Compared as a yes or no, because the category given to a folder that is no mirror is not the
    // point here.
    EXPECT_EQ(classifica(t.percorso(), "backup", t.percorso() / "backup", false) == Categoria::CopiaSpecchio,
              c.atteso);
  }
}

// Names are tested at any depth below a folder, as with my.env.local three levels down. A path
// that is itself a file is judged by its own name, and a missing path answers false.
TEST(ContieneSensibili, SoloINomiDentro) {
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  file(r / "secrets" / "a.txt");
  file(r / "secrets" / "b" / "c.txt");
  file(r / "profondo" / "x" / "y" / "my.env.local");
  file(r / "api_token.txt");
  EXPECT_FALSE(contiene_sensibili(r / "secrets")) << "the folder's own name is not tested";
  EXPECT_TRUE(contiene_sensibili(r / "profondo"));
  EXPECT_TRUE(contiene_sensibili(r / "api_token.txt"));
  EXPECT_FALSE(contiene_sensibili(r / "manca"));
}

TEST(DimensioneSenzaCache, LasciaFuoriINoviNomi) {
  test::CartellaTemporanea t;
  const auto r = t.percorso() / "uscita";
  file(r / "a.bin", 100);
  file(r / "sotto" / "b.bin", 20);
  // Nine folders of 1000 bytes each, one per excluded name and below the top level, so a single
  // name dropped from the rule would push the total past 1000.
  for (const char* n : {"gen", "dist", ".vite", ".next", "build", "target", "dist-ssr", "__pycache__", "node_modules"})
    file(r / "sotto" / n / "grande.bin", 1000);
  // Names are compared whole: "distx" only begins like "dist", so its 3 bytes count and the total
  // is 100 + 20 + 3 = 123.
  file(r / "sotto" / "distx" / "c.bin", 3);
  EXPECT_EQ(dimensione_senza_cache(r), 123u);
  EXPECT_EQ(dimensione_senza_cache(t.percorso() / "manca"), 0u);
}

// Without a link somewhere inside, the answer is false, even for an empty folder or a nest of
// empty ones, where "nothing but links" would hold trivially.
TEST(SoloCollegamenti, CartellaVuotaONormale) {
  test::CartellaTemporanea t;
  cartella(t.percorso() / "vuota");
  file(t.percorso() / "piena" / "x");
  cartella(t.percorso() / "annidata" / "vuota");
  EXPECT_FALSE(solo_collegamenti(t.percorso() / "vuota"));
  EXPECT_FALSE(solo_collegamenti(t.percorso() / "piena"));
  EXPECT_FALSE(solo_collegamenti(t.percorso() / "annidata"));
  EXPECT_FALSE(solo_collegamenti(t.percorso() / "piena" / "x"));
}

// File names match with exact case, unlike the sensitive names above. For .php and .py the ending
// alone is enough, so a bare ".py" counts, while "py" has no dot and "a.pyc" ends differently.
TEST(Marcatori, Tabella) {
  struct Caso {
    const char* nome;
    Marcatore atteso;
  } casi[] = {
      {"Cargo.toml", Marcatore::rust},     {"cargo.toml", Marcatore::nessuno},
      {"package.json", Marcatore::node},   {"Package.json", Marcatore::nessuno},
      {"composer.json", Marcatore::php},   {"index.php", Marcatore::php},
      {".php", Marcatore::php},            {"pyproject.toml", Marcatore::python},
      {"requirements.txt", Marcatore::python}, {"build.py", Marcatore::python},
      {".py", Marcatore::python},          {"script.PY", Marcatore::nessuno},
      {"py", Marcatore::nessuno},          {"a.pyc", Marcatore::nessuno},
  };
  for (const auto& c : casi) EXPECT_EQ(marcatore_di(c.nome), c.atteso) << c.nome;
}

TEST(ProgrammiRichiesti, OrdineENodeModules) {
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  file(r / "Cargo.toml");
  file(r / "web" / "package.json");
  file(r / "tools" / "build.py");
  file(r / "web" / "node_modules" / "x" / "Cargo.lock");
  file(r / "web" / "node_modules" / "x" / "index.php");
  file(r / "target" / "composer.json");
  // The list is in alphabetical order, not in the order found: Cargo.toml lies in the root, yet
  // Rustup comes last. The PHP files under node_modules and target add nothing.
  EXPECT_EQ(rileva_programmi_richiesti(r),
            (std::vector<std::string>{"OpenJS.NodeJS", "Python.Python.3.12", "Rustlang.Rustup"}));
}

TEST(ProgrammiRichiesti, LimiteDiCartelle) {
  // The fixed limit is 5000; the same count on a small tree, limit 4.
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  // root (1st folder read), s (2nd), then s's sub-folders, the last listed first.
  for (int i = 0; i < 4; ++i) cartella(r / "s" / std::to_string(i));
  // The listing order depends on the file system, so it is asked for rather than assumed. Reads go
  // root, s, [3], [2], [1], [0], which makes [2] the 4th folder and [1] the 5th. Files added later
  // inside the sub-folders leave the entries of s itself unchanged.
  auto voci = piattaforma::elenca_cartella(r / "s");
  ASSERT_TRUE(voci.ok());
  ASSERT_EQ(voci->size(), 4u);
  // The second listed is read 5th: beyond the limit.
  file(r / "s" / (*voci)[1].nome / "Cargo.toml");
  EXPECT_TRUE(rileva_programmi_richiesti(r, 4).empty());
  // The limit is inclusive: with 5 the fifth folder is still read.
  EXPECT_EQ(rileva_programmi_richiesti(r, 5), (std::vector<std::string>{"Rustlang.Rustup"}));
  // The third listed is read 4th: within it.
  file(r / "s" / (*voci)[2].nome / "package.json");
  // Cargo.toml is still in the 5th folder, so its absence here shows that the limit holds while a
  // nearer marker is found.
  EXPECT_EQ(rileva_programmi_richiesti(r, 4), (std::vector<std::string>{"OpenJS.NodeJS"}));
  EXPECT_EQ(MASSIMO_CARTELLE_PROGRAMMI, 5000u);
}

}  // namespace
}  // namespace parvex::analisi

namespace parvex::analisi {
namespace {

TEST(MisuraCartellaIgnorata, ComeLeDueMisureSeparate) {
  test::CartellaTemporanea t;
  const auto r = t.percorso();
  test_albero::file(r / "pulita" / "a.bin", 10);
  test_albero::file(r / "pulita" / "dist" / "b.bin", 100);
  test_albero::file(r / "nascosta" / "a.bin", 10);
  test_albero::file(r / "nascosta" / "node_modules" / "x" / ".env", 100);  // found, not measured
  test_albero::file(r / "subito" / "password.txt", 3);
  test_albero::file(r / "subito" / "build" / "y", 100);
  test_albero::file(r / "subito" / "z" / "w", 4);
  // "manca" does not exist and must give false and 0, like the two separate functions.
  for (const char* n : {"pulita", "nascosta", "subito", "manca"}) {
    const auto m = misura_cartella_ignorata(r / n);
    EXPECT_EQ(m.sensibile, contiene_sensibili(r / n)) << n;
    EXPECT_EQ(m.bytes, dimensione_senza_cache(r / n)) << n;
  }
  EXPECT_TRUE(misura_cartella_ignorata(r / "nascosta").sensibile);
  // 3 + 4, with build left out. The sensitive name lies at the top, so a walk that stopped
  // measuring at the first hit would fall short.
  EXPECT_EQ(misura_cartella_ignorata(r / "subito").bytes, 7u);
}

}  // namespace
}  // namespace parvex::analisi
