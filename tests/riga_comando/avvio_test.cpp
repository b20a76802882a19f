#include "riga_comando/avvio.h"

#include <gtest/gtest.h>

#include "riga_comando/archivio_da_aprire.h"
#include "supporto/cartella_temporanea.h"

namespace parvex {
namespace {

namespace pf = piattaforma;

// Stands in for the window: these starts match no mode.
int senza_finestra() { return 0; }

TEST(ArchivioDaAprire, SoloUnArgomentoEsistenteSenzaDoppioTrattino) {
  test::CartellaTemporanea t;
  const std::string file = pf::testo_percorso(t.percorso() / "x.age");
  ASSERT_TRUE(pf::scrivi_file_atomico(t.percorso() / "x.age", "age").ok());
  const std::string cartella = pf::testo_percorso(t.percorso());
  std::filesystem::create_directory(t.percorso() / "-a");

  const struct {
    std::vector<std::string> argomenti;
    std::string atteso;
  } casi[] = {
      {{"parvex", file}, file},
      {{"parvex", cartella}, cartella},
      {{"parvex", file, "altro"}, ""},                              // two arguments: never
      {{"parvex", pf::testo_percorso(t.percorso() / "manca.age")}, ""},  // not there
  };
  for (const auto& c : casi) {
    ricorda_archivio_da_aprire("");
    (void)avvia(c.argomenti, senza_finestra);
    EXPECT_EQ(archivio_da_aprire(), c.atteso) << c.argomenti.back();
    EXPECT_EQ(archivio_da_aprire(), c.atteso) << "reading does not clear it";
  }
  ricorda_archivio_da_aprire("");
}

TEST(ArchivioDaAprire, UnTrattinoSoloNonEscludeDueSi) {
  test::CartellaTemporanea t;
  // Run from inside the folder so that the short names exist as relative paths.
  const auto prima = std::filesystem::current_path();
  std::filesystem::current_path(t.percorso());
  std::filesystem::create_directory("-a");
  std::filesystem::create_directory("b");
  std::filesystem::create_directory("--c");
  const struct {
    const char* arg;
    const char* atteso;
  } casi[] = {{"-a", "-a"}, {"b", "b"}, {"--c", ""}};
  for (const auto& c : casi) {
    ricorda_archivio_da_aprire("");
    (void)avvia({"parvex", c.arg}, senza_finestra);
    EXPECT_EQ(archivio_da_aprire(), c.atteso) << c.arg;
  }
  std::filesystem::current_path(prima);
  ricorda_archivio_da_aprire("");
}

TEST(AvvioFinestra, NessunaModalitaAvviaLaFinestra) {
  int avvii = 0;
  const AvvioFinestra finestra = [&] {
    ++avvii;
    return 7;
  };
  const std::vector<std::string> senza_modo[] = {{"parvex"}, {"parvex", "--sconosciuta"}, {"parvex", "a", "b"}};
  for (const auto& a : senza_modo) EXPECT_EQ(avvia(a, finestra), 7) << a.back();
  EXPECT_EQ(avvii, 3);
  EXPECT_EQ(avvia({"parvex", "--scan"}, finestra), 2);  // a mode: no window
  EXPECT_EQ(avvii, 3);
  // A build without a window stops at the window start as a fatal error.
  EXPECT_EQ(avvia({"parvex"}, AvvioFinestra()), CODICE_ERRORE_FATALE);
  ricorda_archivio_da_aprire("");
}

}  // namespace
}  // namespace parvex
