#include "riga_comando/avvio.h"

#include <gtest/gtest.h>

#include <optional>

#include "supporto/cartella_temporanea.h"

namespace parvex {
namespace {

namespace pf = piattaforma;

// The archive to open that a start hands the window; these starts match no
// mode, so the stand-in window always starts.
std::string archivio_dato(const std::vector<std::string>& argomenti) {
  std::optional<std::string> dato;
  (void)avvia(argomenti, [&](const std::string& archivio) {
    dato = archivio;
    return 0;
  });
  EXPECT_TRUE(dato.has_value()) << argomenti.back();
  return dato.value_or("(nessuna finestra)");
}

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
  for (const auto& c : casi) EXPECT_EQ(archivio_dato(c.argomenti), c.atteso) << c.argomenti.back();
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
  for (const auto& c : casi) EXPECT_EQ(archivio_dato({"parvex", c.arg}), c.atteso) << c.arg;
  std::filesystem::current_path(prima);
}

TEST(AvvioFinestra, NessunaModalitaAvviaLaFinestra) {
  int avvii = 0;
  const AvvioFinestra finestra = [&](const std::string&) {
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
}

}  // namespace
}  // namespace parvex
