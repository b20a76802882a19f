// Memory that runs out on a job's helper threads ends that job with an
// error, and never the process.
#include <gtest/gtest.h>

#include "banco_comandi.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/memoria_guasta.h"

namespace parvex::test {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Each job is called once while a MemoriaGuasta is alive and once more, with the same arguments,
// after it is gone. The second call must succeed, so the first error can be put down to memory and
// not to the arguments.
TEST(MemoriaEsaurita, IlLavoroFallisceIlProcessoResta) {
  CartellaTemporanea t;
  const fs::path radice = t.percorso() / "progetto";
  for (int c = 0; c < 12; ++c)
    for (int f = 0; f < 6; ++f) {
      const fs::path p = radice / ("cartella" + std::to_string(c)) / ("file" + std::to_string(f) + ".txt");
      fs::create_directories(p.parent_path());
      // The length follows the file number and the letter the folder number, from 2000 bytes of
      // 'a' to 2500 bytes of 'l', so no two of the 72 files have the same content.
      ASSERT_TRUE(pf::scrivi_file_atomico(p, std::string(2000 + 100 * f, 'a' + c)).ok());
    }
  const std::string r = pf::testo_percorso(radice);
  const Json esporta = {{"radici", {r}},
                        {"esterni", Json::array()},
                        {"destinazione", pf::testo_percorso(t.percorso() / "archivi")},
                        {"password", ""},
                        {"nome", "prova"},
                        {"modo", "completo"},
                        {"conCache", false},
                        {"base", nullptr},
                        {"includiSegreti", true},
                        {"includiMedia", true},
                        {"includiCopieSpecchio", true},
                        {"includiMemoria", false},
                        {"lingua", "it"}};
  const Json specchio = {{"radici", {r}},
                         {"destinazione", pf::testo_percorso(t.percorso() / "specchio")},
                         {"conCache", false},
                         {"elimina", true},
                         {"password", ""}};
  BancoComandi banco;
  for (const auto& [comando, argomenti] : {std::pair{"esporta", esporta}, std::pair{"specchio_esegui", specchio}}) {
    SCOPED_TRACE(comando);
    // Declared outside the block so that the answer is examined after the guard's scope has ended.
    Esito_chiamata e;
    {
      // The job runs on this thread, which allocates as usual; its helpers
      // do not.
      MemoriaGuasta guasta;
      e = banco.chiama(comando, argomenti);
    }
    // The checks below read this answer, so the test stops here unless the job answered exactly
    // once.
    ASSERT_EQ(e.risposta->risposte(), 1);
    EXPECT_TRUE(e.risposta->e_errore()) << e.risposta->testo();
    EXPECT_NE(e.risposta->testo().find("memoria_esaurita"), std::string::npos) << e.risposta->testo();
  }
  // Without a failed allocation on record the errors above would prove nothing about memory.
  EXPECT_GT(MemoriaGuasta::fallite(), 0u);
  // The same jobs with memory to spare.
  banco.ok("esporta", esporta);
  // This writes to the destination of the failed run, so whatever that run left there must not
  // stop a later one.
  banco.ok("specchio_esegui", specchio);

  // An encrypted archive's import: its payload is decrypted and inflated
  // on helper threads too.
  Json cifrata = esporta;
  cifrata["password"] = "segreto di prova";
  cifrata["nome"] = "cifrata";
  // The archive is made with memory to spare; only its import meets the guard.
  const std::string archivio = Json::parse(banco.ok("esporta", cifrata))["archivio"].get<std::string>();
  const Json importa = {{"archivio", archivio},
                        {"password", "segreto di prova"},
                        {"destinazione", pf::testo_percorso(t.percorso() / "ripristino")},
                        {"ripristinaMemoria", false},
                        {"sostituisci", false}};
  Esito_chiamata e;
  {
    MemoriaGuasta guasta;
    e = banco.chiama("importa_archivio", importa);
  }
  ASSERT_EQ(e.risposta->risposte(), 1);
  EXPECT_TRUE(e.risposta->e_errore()) << e.risposta->testo();
  EXPECT_NE(e.risposta->testo().find("memoria_esaurita"), std::string::npos) << e.risposta->testo();
  // Same destination as the failed import, still with sostituisci false: the failure must leave
  // nothing that makes a repeat refuse.
  banco.ok("importa_archivio", importa);
}

}  // namespace
}  // namespace parvex::test
