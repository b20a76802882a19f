// Archives the export writes, read by the reference tools (age, GNU tar,
// bsdtar, Python's tarfile).
#include <gtest/gtest.h>

#include "esporta/archivio.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "supporto/cartella_temporanea.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

pf::EsitoProcesso esegui(const std::string& programma, const std::vector<std::string>& argomenti) {
  auto p = pf::trova_in_path(programma);
  EXPECT_TRUE(p.has_value()) << programma;
  if (!p) return {};
  auto r = pf::esegui_processo(*p, argomenti);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : pf::EsitoProcesso{};
}

// A full export of the folder `app` into `out`, encrypted when `password` is given.
Risultato<EsitoEsporta> esporta_completo(const fs::path& app, const fs::path& out, const std::string& password = "") {
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(app);
  r.esiste = true;
  OpzioniEsporta o;
  o.destinazione = out;
  o.data_ora = "2026-01-02_03-04";
  o.modo = ModoEsporta::completo;
  o.password = password;
  return crea_archivio({r}, {}, o);
}

TEST(ArchivioInterop, GnuTarLeggeManifestoPerPrimoEAgeDecifra) {
  if (!pf::trova_in_path("age") || !pf::trova_in_path("python3")) GTEST_SKIP() << "age or python3 missing";
  strati::imposta_fattore_lavoro_per_test(10);
  test::CartellaTemporanea t;
  const fs::path app = t.percorso() / "app";
  fs::create_directories(app / "src");
  const std::string lungo(120, 'n');
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "src" / "città.txt", "accenti").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / lungo, "lungo").ok());
  auto esito = esporta_completo(app, t.percorso() / "out", "segreto");
  strati::imposta_fattore_lavoro_per_test(std::nullopt);
  ASSERT_TRUE(esito.ok()) << esito.errore();

  const std::string chiaro = pf::testo_percorso(t.percorso() / "chiaro.tar.gz");
  const auto dec = esegui("python3", {std::string(PARVEX_SORGENTE) + "/scripts/age_pty.py", "--passphrase",
                                      "segreto", "--", "age", "-d", "-o", chiaro, esito->archivio});
  ASSERT_EQ(dec.codice, 0) << dec.uscita << dec.errori;
  EXPECT_EQ(esegui("gzip", {"-t", chiaro}).codice, 0);
  const auto elenco = esegui("tar", {"-tzf", chiaro});
  ASSERT_EQ(elenco.codice, 0) << elenco.errori;
  EXPECT_EQ(elenco.uscita.rfind("manifesto.json\n", 0), 0u) << elenco.uscita;
  EXPECT_NE(elenco.uscita.find("dati/app/src/città.txt\n"), std::string::npos);
  EXPECT_NE(elenco.uscita.find("dati/app/" + lungo + "\n"), std::string::npos);
  const fs::path estratti = t.percorso() / "estratti";
  fs::create_directories(estratti);
  ASSERT_EQ(esegui("tar", {"-xzf", chiaro, "-C", pf::testo_percorso(estratti)}).codice, 0);
  EXPECT_EQ(*pf::leggi_file(estratti / "dati/app/src/città.txt"), "accenti");
}

// Names whose first 100 bytes end in "/": a reader that takes the old
// regular-file form of such a header for a folder stops there, without an
// error, and leaves every later entry out.
TEST(ArchivioInterop, OgniLettoreTarLeggeTutteLeVoci) {
  if (!pf::trova_in_path("python3") || !pf::trova_in_path("bsdtar")) GTEST_SKIP() << "python3 or bsdtar missing";
  test::CartellaTemporanea t;
  const fs::path app = t.percorso() / "app";
  // "dati/app/" is 9 bytes: a folder of 90 letters puts its "/" at byte 100.
  const std::string cartella(90, 'c');
  fs::create_directories(app / cartella);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pf::scrivi_file_atomico(app / cartella / ("f" + std::to_string(i) + ".txt"), "dentro").ok());
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(pf::scrivi_file_atomico(app / ("dopo" + std::to_string(i) + ".txt"), std::string(700, 'd')).ok());
  auto esito = esporta_completo(app, t.percorso() / "out");
  ASSERT_TRUE(esito.ok()) << esito.errore();
  const std::size_t voci = 1 + 3 + 40;

  // Python's tarfile: every member, then extractall.
  const fs::path estratti = t.percorso() / "py";
  const std::string script =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1]) as t:\n"
      "    m = t.getmembers()\n"
      "    print(len(m), sum(1 for x in m if x.isfile()))\n"
      "    t.extractall(sys.argv[2])\n";
  const auto py = esegui("python3", {"-c", script, esito->archivio, pf::testo_percorso(estratti)});
  ASSERT_EQ(py.codice, 0) << py.errori;
  EXPECT_EQ(py.uscita, std::to_string(voci) + " " + std::to_string(voci) + "\n");
  EXPECT_EQ(*pf::leggi_file(estratti / "dati/app" / cartella / "f2.txt"), "dentro");
  EXPECT_EQ(*pf::leggi_file(estratti / "dati/app/dopo39.txt"), std::string(700, 'd'));

  // GNU tar and bsdtar list the same entries, none of them a folder.
  for (const std::string programma : {"tar", "bsdtar"}) {
    const auto elenco = esegui(programma, {"-tvzf", esito->archivio});
    ASSERT_EQ(elenco.codice, 0) << programma << ": " << elenco.errori;
    std::size_t righe = 0, cartelle = 0;
    for (std::size_t i = 0; i < elenco.uscita.size(); i = elenco.uscita.find('\n', i) + 1) {
      ++righe;
      if (elenco.uscita[i] == 'd') ++cartelle;
      if (elenco.uscita.find('\n', i) == std::string::npos) break;
    }
    EXPECT_EQ(righe, voci) << programma << ":\n" << elenco.uscita;
    EXPECT_EQ(cartelle, 0u) << programma << ":\n" << elenco.uscita;
  }
}

}  // namespace
}  // namespace parvex
