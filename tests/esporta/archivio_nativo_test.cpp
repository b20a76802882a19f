// Archives the export writes, read by the reference tools.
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

TEST(ArchivioInterop, GnuTarLeggeManifestoPerPrimoEAgeDecifra) {
  if (!pf::trova_in_path("age") || !pf::trova_in_path("python3")) GTEST_SKIP() << "age or python3 missing";
  strati::imposta_fattore_lavoro_per_test(10);
  test::CartellaTemporanea t;
  const fs::path app = t.percorso() / "app";
  fs::create_directories(app / "src");
  const std::string lungo(120, 'n');
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "src" / "città.txt", "accenti").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / lungo, "lungo").ok());
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(app);
  r.esiste = true;
  OpzioniEsporta o;
  o.destinazione = t.percorso() / "out";
  o.data_ora = "2026-01-02_03-04";
  o.modo = ModoEsporta::completo;
  o.password = "segreto";
  auto esito = crea_archivio({r}, {}, o);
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

}  // namespace
}  // namespace parvex
