/*
 * Tests the export from the parsing of its mode word to the log lines it leaves. The first two
 * tests check pure functions: a word becomes a mode, and a parsed manifest becomes the data that
 * the next link of a chain needs. The others run esporta() on real folders through a fixture that
 * gives each test its own temporary tree and an empty log. They feed the path of one archive back
 * in as the base of the next, so the order of the calls within a test matters.
 */
#include "esporta/esporta.h"

#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "strati/age.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/costruttore_archivi.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// The match is exact and case-sensitive: "Completo" and the empty string both fall back to
// intelligente instead of raising an error.
TEST(Esporta, ParolaDelModo) {
  const struct {
    const char* parola;
    ModoEsporta modo;
  } casi[] = {{"completo", ModoEsporta::completo},        {"differenziale", ModoEsporta::differenziale},
              {"incrementale", ModoEsporta::incrementale}, {"intelligente", ModoEsporta::intelligente},
              {"Completo", ModoEsporta::intelligente},     {"", ModoEsporta::intelligente}};
  for (const auto& c : casi) EXPECT_EQ(modo_da_parola(c.parola), c.modo) << c.parola;
}

TEST(Esporta, BaseDalManifesto) {
  ManifestoLetto m;
  m.creato = "2026-01-01_00-00";
  // The two numbers keep their order in the map built from the index, so "dati/a" must come out as
  // the pair (3, 7).
  m.indice = {{"dati/a", 3, 7}};
  m.catena = CatenaLetta{"incrementale", "x.age", "2025", 4};
  const BaseCatena b = base_da_manifesto("/archivi/app_1.age", m);
  EXPECT_EQ(b.base_file, "app_1.age");
  EXPECT_EQ(b.base_creato, "2026-01-01_00-00");
  EXPECT_EQ(b.progressivo, 4u);
  EXPECT_EQ(b.indice.at("dati/a"), std::make_pair(std::uint64_t{3}, std::uint64_t{7}));
  // A base path without a last name keeps the whole text.
  EXPECT_EQ(base_da_manifesto("/archivi/", m).base_file, "/archivi/");

  // The chain's names: the base's own when it knew them all, then the base;
  // none when it did not (a base written before they were recorded).
  EXPECT_TRUE(b.archivi.empty());
  // Four names, as many as the progressivo of 4, the last being the manifest's own base "x.age".
  // The result appends the archive just read, giving five.
  m.catena->archivi = {"p.age", "i1.age", "i2.age", "x.age"};
  EXPECT_EQ(base_da_manifesto("/archivi/app_1.age", m).archivi,
            (std::vector<std::string>{"p.age", "i1.age", "i2.age", "x.age", "app_1.age"}));
  // Without a chain the archive is itself the start of one, so the list holds its name alone.
  m.catena.reset();
  EXPECT_EQ(base_da_manifesto("/archivi/pieno.age", m).archivi, std::vector<std::string>{"pieno.age"});
}

class DriverEsporta : public ::testing::Test {
 protected:
  // The work factor and LOCALAPPDATA are settings of the whole process, so TearDown must put both
  // back or later tests would inherit them. The log is emptied after the variable is redirected
  // here and before it is restored there, so neither call runs with the user's own value in place.
  void SetUp() override {
    strati::imposta_fattore_lavoro_per_test(10);
    vecchia_ = pf::variabile("LOCALAPPDATA");
    pf::imposta_variabile("LOCALAPPDATA", pf::testo_percorso(t_.percorso() / "locale"));
    svuota_log();
  }
  void TearDown() override {
    svuota_log();
    pf::imposta_variabile("LOCALAPPDATA", vecchia_);
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
  }
  // Level and text are joined with a space, which is why the expected lines begin with "info " or
  // "errore ".
  std::vector<std::string> messaggi() {
    std::vector<std::string> m;
    for (const auto& v : leggi_log()) m.push_back(v.livello + " " + v.messaggio);
    return m;
  }
  test::CartellaTemporanea t_;
  std::optional<std::string> vecchia_;
};

TEST_F(DriverEsporta, RigheDiLogEFasi) {
  fs::create_directories(t_.percorso() / "app");
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "app/a.txt", "abc").ok());
  ArgomentiEsporta a;
  a.radici = {pf::testo_percorso(t_.percorso() / "app")};
  a.destinazione = pf::testo_percorso(t_.percorso() / "out");
  a.password = "pw";
  // The quote in the name checks the escaping: the log must show it as n\"x between its own
  // quotes.
  a.nome = "n\"x";
  a.modo = ModoEsporta::intelligente;
  a.includi_media = false;
  std::vector<std::string> fasi;
  imposta_stop(true);  // cleared at the start
  // Only changes of phase are kept. A phase that came back after another would appear twice, so
  // the comparison below also proves that each runs once and in order.
  a.avanzamento = [&](const Avanzamento& av) {
    if (fasi.empty() || fasi.back() != av.fase) fasi.push_back(av.fase);
  };
  auto r = esporta(a);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_FALSE(fermato_richiesto());
  EXPECT_EQ(fasi, (std::vector<std::string>{"analisi", "archiviazione", "chiusura"}));
  const auto m = messaggi();
  ASSERT_EQ(m.size(), 3u);
  // Only media is set by this test; the three flags expected as true come from the defaults of
  // ArgomentiEsporta.
  EXPECT_EQ(m[0], "info esporta: avvio, radici=" + lista_per_log(a.radici) + " esterni=0 destinazione=" +
                      a.destinazione + " nome=\"n\\\"x\" flag(segreti=true media=false specchio=true memoria=true)");
  // Elapsed times vary between runs, so these lines are matched by prefix and by fragment. The 3
  // bytes are the "abc" of a.txt, the only file.
  EXPECT_EQ(m[1].rfind("info esporta: scansione conclusa in ", 0), 0u);
  EXPECT_NE(m[1].find(", 3 byte da archiviare"), std::string::npos) << m[1];
  EXPECT_EQ(m[2].rfind("info esporta: FATTO in ", 0), 0u);
  EXPECT_NE(m[2].find(", 1 file, "), std::string::npos);
  EXPECT_NE(m[2].find(" archivio=" + r->archivio), std::string::npos);
}

TEST_F(DriverEsporta, ErroriDellaBaseSenzaRigaDiEsito) {
  ArgomentiEsporta a;
  // No roots are given, so the archives hold no files and the index of the base is empty, hence
  // the "0 file" expected further down.
  a.destinazione = pf::testo_percorso(t_.percorso() / "out");
  a.modo = ModoEsporta::completo;
  // A first archive, then a differential on it, then a differential on that.
  auto pieno = esporta(a);
  ASSERT_TRUE(pieno.ok()) << pieno.errore();
  a.modo = ModoEsporta::differenziale;
  a.base = pieno->archivio;
  auto diff = esporta(a);
  ASSERT_TRUE(diff.ok()) << diff.errore();
  svuota_log();
  // A differential accepts only a full archive as its base, and this one is itself a differential.
  // The same base is then valid for an incremental, where it counts as progressivo 1, one step
  // after the full archive.
  a.base = diff->archivio;
  auto r = esporta(a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "base_non_e_un_pieno");
  EXPECT_EQ(messaggi().size(), 2u) << "start and scan lines, no outcome line";
  svuota_log();
  a.modo = ModoEsporta::incrementale;
  auto inc = esporta(a);
  ASSERT_TRUE(inc.ok()) << inc.errore();
  auto m = messaggi();
  EXPECT_EQ(m[2].rfind("info esporta: aggancio a " + *a.base + " (progressivo 1, 0 file nell'indice)", 0), 0u)
      << m[2];
  svuota_log();
  a.base = pf::testo_percorso(t_.percorso() / "non-c-e.age");
  auto manca = esporta(a);
  ASSERT_FALSE(manca.ok());
  EXPECT_EQ(manca.errore().rfind("archivio_non_apribile: ", 0), 0u);
  m = messaggi();
  ASSERT_EQ(m.size(), 2u) << "start and scan lines, no outcome line";
}

// A link written into another folder than its base could never find it
// again: refused before anything is written, unless that folder holds the
// very base (by its stamp) under its name.
TEST_F(DriverEsporta, BaseInUnAltraCartella) {
  fs::create_directories(t_.percorso() / "app");
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "app/a.txt", "abc").ok());
  ArgomentiEsporta a;
  a.radici = {pf::testo_percorso(t_.percorso() / "app")};
  a.destinazione = pf::testo_percorso(t_.percorso() / "qui");
  a.modo = ModoEsporta::completo;
  a.nome = "pieno";
  auto pieno = esporta(a);
  ASSERT_TRUE(pieno.ok()) << pieno.errore();
  const fs::path base = pf::percorso_da_testo(pieno->archivio);
  const std::string nome = pf::testo_percorso(base.filename());
  a.modo = ModoEsporta::differenziale;
  a.base = pieno->archivio;
  a.nome = "diff";
  const fs::path altrove = t_.percorso() / "altrove";
  // The folder does not exist yet, so its absence after the refusal shows that the check comes
  // before any folder is created.
  a.destinazione = pf::testo_percorso(altrove);
  auto r = esporta(a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "base_in_altra_cartella: " + nome);
  EXPECT_FALSE(fs::exists(altrove)) << "nothing written";
  // Another archive of that name there is not the base.
  fs::create_directories(altrove);
  // The file has the right name but a manifest of its own, so a check by name alone would wrongly
  // let the export through.
  test::scrivi_archivio(altrove / nome,
                        test::CostruttoreTar().manifesto(test::testo_manifesto(test::manifesto_di_prova("altro"))).tar());
  EXPECT_EQ(esporta(a).errore(), "base_in_altra_cartella: " + nome);
  // A copy of the base there is the base.
  fs::remove(altrove / nome);
  // a.base still points to the original in the first folder; the identical copy is what makes this
  // destination acceptable.
  fs::copy_file(base, altrove / nome);
  auto accanto = esporta(a);
  ASSERT_TRUE(accanto.ok()) << accanto.errore();
  // Beside its base, as always.
  a.destinazione = pf::testo_percorso(base.parent_path());
  EXPECT_TRUE(esporta(a).ok());
}

TEST_F(DriverEsporta, FallimentoDelloScrittoreRegistrato) {
  ArgomentiEsporta a;
  a.destinazione = pf::testo_percorso(t_.percorso() / "out");
  // This mode needs a password, and its lack is reported after the scan. Unlike a refused base,
  // which leaves two lines, this failure adds a third one at error level.
  a.modo = ModoEsporta::intelligente;  // no password
  auto r = esporta(a);
  ASSERT_FALSE(r.ok());
  const auto m = messaggi();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2].rfind("errore esporta: FALLITO dopo ", 0), 0u);
  EXPECT_NE(m[2].find(": password_obbligatoria"), std::string::npos);
}

}  // namespace
}  // namespace parvex
