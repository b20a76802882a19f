// A folder given through a symbolic link is walked where the link leads, by
// every walk that starts from a folder the user names; links inside it stay
// links.
#include <gtest/gtest.h>

#include "comune/json.h"
#include "esporta/archivio.h"
#include "archivio/lettore.h"
#include "piattaforma/piattaforma.h"
#include "riconoscitori/percorsi_esterni.h"
#include "riga_comando/esegui_parvex.h"
#include "strati/age.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

using test::scrivi;

// vero/ holds a project; collegato -> vero. Inside, "dentro" links to a
// folder outside it, whose file must never be counted nor carried.
class PartenzaCollegata : public RigaDiComando {
 protected:
  // The base SetUp runs before anything is written under t_. node_modules is there to be left out
  // as a cache, and "altro" lies beside vero so that its file can be reached only through the
  // inner link.
  void SetUp() override {
    RigaDiComando::SetUp();
    const fs::path vero = t_.percorso() / "vero";
    scrivi(vero / "package.json", R"({"dependencies": {"x": "1"}})");
    scrivi(vero / "sub/a.txt", "aaaa");
    scrivi(vero / "node_modules/m/i.js", "zz");
    scrivi(t_.percorso() / "altro/b.txt", "fuori");
    // A relative target is resolved from the folder that holds the link, so "../altro" means the
    // one beside vero, also when vero is entered through collegato.
    fs::create_directory_symlink("../altro", vero / "dentro");
    fs::create_directory_symlink("vero", t_.percorso() / "collegato");
  }
};

// Each listing runs once on the real folder and once through the link, and what it finds must
// agree. A full export through the link then shows which files are really carried.
TEST_F(PartenzaCollegata, OgniModoCamminaDoveIlCollegamentoPorta) {
  for (const std::string lista : {"--scan", "--dipendenze"}) {
    const Uscita vero = esegui({lista, "vero"});
    const Uscita collegato = esegui({lista, "collegato"});
    ASSERT_EQ(vero.codice, 0) << vero.err;
    ASSERT_EQ(collegato.codice, 0) << collegato.err;
    Json a = Json::parse(vero.out), b = Json::parse(collegato.out);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    if (lista == "--scan") {
      // Without this, two walks that both found nothing would agree and pass.
      EXPECT_GT(a[0]["bytes_da_archiviare"].get<std::uint64_t>(), 0u);
      for (const char* k : {"bytes_da_archiviare", "cache_escluse", "junction", "programmi_richiesti"})
        EXPECT_EQ(b[0][k], a[0][k]) << k;
      EXPECT_EQ(b[0]["junction"].size(), 1u) << "the link inside stays a link";
    } else {
      EXPECT_EQ(b[0]["genere"], "npm");
      EXPECT_EQ(b[0]["cartella"], "collegato") << "the path as given";
    }
  }
  const Uscita e = esegui({"--completo", "--esporta", "D", "--radici", "collegato"});
  ASSERT_EQ(e.codice, 0) << e.err;
  EXPECT_EQ(Json::parse(e.out)["file_archiviati"], 2) << "package.json and sub/a.txt; no cache, no linked file";
  // Joining suits a relative path, and an absolute one too, since the / operator then drops the
  // left side.
  const fs::path archivio = t_.percorso() / pf::percorso_da_testo(Json::parse(e.out)["archivio"].get<std::string>());
  auto m = leggi_manifesto(archivio, "");
  ASSERT_TRUE(m.ok()) << m.errore();
  std::vector<std::string> nomi;
  for (const auto& v : m->indice) nomi.push_back(std::string(v.percorso));
  // Sorted so that the check does not depend on the order of the index.
  std::sort(nomi.begin(), nomi.end());
  // Entries are stored under the name the user gave, "collegato", not under the folder it leads
  // to.
  EXPECT_EQ(nomi, (std::vector<std::string>{"dati/collegato/package.json", "dati/collegato/sub/a.txt"}));
}

// External folders (measured and carried) and the assistant's memory folder
// reached through links.
TEST_F(PartenzaCollegata, CartelleEsterneEMemoriaCollegate) {
  const fs::path est = t_.percorso() / "est";
  fs::create_directory_symlink("vero/sub", est);
  const auto elenco =
      componi_percorsi_esterni({{"corvin", PercorsoTrovato{pf::testo_percorso(est), "x", false}}}, {});
  ASSERT_EQ(elenco.size(), 1u);
  // The four bytes are the "aaaa" of sub/a.txt, so the folder was measured behind the link and not
  // as the link itself.
  EXPECT_EQ(elenco[0].bytes, 4u);
  EXPECT_EQ(elenco[0].file, 1u);

  // This setting outlives the call, so it is cleared right after the archive is made and before
  // the first ASSERT, which would leave the test early.
  strati::imposta_fattore_lavoro_per_test(10);
  scrivi(t_.percorso() / "memoria_vera/m.md", "ricordo");
  fs::create_directory_symlink("memoria_vera", t_.percorso() / "memoria");
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(t_.percorso() / "collegato");
  r.esiste = true;
  // 1 and 7 match the one file of seven bytes, "ricordo"; "k" becomes the folder name under
  // memoria/ in the archive.
  r.memoria = analisi::MemoriaAssistente{pf::testo_percorso(t_.percorso() / "memoria"), "k", "", 1, 7};
  OpzioniEsporta o;
  o.destinazione = t_.percorso() / "D";
  o.data_ora = "2026-03-05_09-07";
  o.password = "pw";
  o.includi_memoria = true;
  auto esito = crea_archivio({r}, {est}, o);
  strati::imposta_fattore_lavoro_per_test(std::nullopt);
  ASSERT_TRUE(esito.ok()) << esito.errore();
  auto m = leggi_manifesto(pf::percorso_da_testo(esito->archivio), "pw");
  ASSERT_TRUE(m.ok()) << m.errore();
  std::vector<std::string> nomi;
  for (const auto& v : m->indice) nomi.push_back(std::string(v.percorso));
  std::sort(nomi.begin(), nomi.end());
  // The same a.txt is carried twice, once inside the project and once as an external folder,
  // because it is reached by both. Nothing from node_modules or from behind "dentro" appears.
  EXPECT_EQ(nomi, (std::vector<std::string>{"dati/collegato/package.json",
                                            "dati/collegato/sub/a.txt", "esterni/est/a.txt", "memoria/k/m.md"}));
}

}  // namespace
}  // namespace parvex
