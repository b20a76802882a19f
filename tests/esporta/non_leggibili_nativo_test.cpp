// A file that is there but cannot be read, in a differential export made by
// an ordinary user (the tests run as root, who reads everything: the export
// runs under setpriv as "nobody").
#include <gtest/gtest.h>

#include "comune/json.h"
#include "import/lettore_archivio.h"
#include "import/manifesto_letto.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// The indented JSON that ends the output (log lines may come before it).
Json json_finale(const std::string& uscita) {
  const auto p = uscita.rfind("\n{\n");
  return Json::parse(p == std::string::npos ? uscita : uscita.substr(p + 1));
}

TEST(EsportaNonLeggibili, UnFileIlleggibileNonDiventaUnaCancellazione) {
  const auto setpriv = pf::trova_in_path("setpriv");
  if (!setpriv) GTEST_SKIP() << "setpriv missing";
  test::CartellaTemporanea t;
  const fs::path app = t.percorso() / "app", destinazione = t.percorso() / "D", ripristino = t.percorso() / "R";
  fs::create_directories(app);
  fs::create_directories(destinazione);
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "chiuso.txt", "la copia del pieno").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "aperto.txt", "uno").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "tolto.txt", "via").ok());
  std::vector<std::pair<std::string, std::optional<std::string>>> ambiente = {
      {"LOCALAPPDATA", pf::testo_percorso(t.percorso() / "locale")},
      {"USERPROFILE", pf::testo_percorso(t.percorso() / "profilo")},
      {"APPDATA", pf::testo_percorso(t.percorso() / "roaming")},
      {"HOME", pf::testo_percorso(t.percorso() / "profilo")}};
  auto parvex = [&](std::vector<std::string> argomenti, bool come_utente) {
    pf::OpzioniProcesso o;
    o.cartella = t.percorso();
    o.ambiente = ambiente;
    fs::path programma = PARVEX_ESEGUIBILE;
    if (come_utente) {
      argomenti.insert(argomenti.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", PARVEX_ESEGUIBILE});
      programma = *setpriv;
    }
    auto r = pf::esegui_processo(programma, argomenti, o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : pf::EsitoProcesso{};
  };

  const auto pieno = parvex({"--completo", "--esporta", "D", "--radici", "app"}, false);
  ASSERT_EQ(pieno.codice, 0) << pieno.errori;
  const std::string base = json_finale(pieno.uscita)["archivio"].get<std::string>();

  // Everything readable and writable for the ordinary user but the one file,
  // changed since the full archive (an unchanged one is never opened).
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "aperto.txt", "due, cambiato").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "chiuso.txt", "cambiato e chiuso").ok());
  ASSERT_TRUE(pf::imposta_modificato(app / "chiuso.txt", 1700000000).ok());
  fs::remove(app / "tolto.txt");
  for (const auto& p : fs::recursive_directory_iterator(t.percorso()))
    fs::permissions(p.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(t.percorso(), fs::perms::all, fs::perm_options::add);
  fs::permissions(app / "chiuso.txt", fs::perms::none, fs::perm_options::replace);

  const auto differenziale =
      parvex({"--differenziale", "--base", base, "--esporta", "D", "--radici", "app"}, true);
  ASSERT_EQ(differenziale.codice, 0) << differenziale.uscita << differenziale.errori;
  const Json esito = json_finale(differenziale.uscita);
  EXPECT_EQ(esito["cambiati_durante"], 1) << "the user is told of the file left out";
  const std::string anello = esito["archivio"].get<std::string>();

  auto m = leggi_manifesto(t.percorso() / pf::percorso_da_testo(anello), "");
  ASSERT_TRUE(m.ok()) << m.errore();
  EXPECT_EQ(m->eliminati, (TestiContigui{"dati/app/tolto.txt"}))
      << "the unreadable file is not gone: it is kept out of the deletions";
  for (const auto& v : m->indice) EXPECT_NE(v.percorso, "dati/app/chiuso.txt");

  // The chain restore keeps the full archive's copy.
  const auto importa = parvex({"--importa", anello, "--catena", "--in", "R"}, false);
  ASSERT_EQ(importa.codice, 0) << importa.uscita << importa.errori;
  auto contenuto = [](const fs::path& p) {
    auto r = pf::leggi_file(p);
    return r ? *r : std::string("(manca)");
  };
  EXPECT_EQ(contenuto(ripristino / "app/chiuso.txt"), "la copia del pieno");
  EXPECT_EQ(contenuto(ripristino / "app/aperto.txt"), "due, cambiato");
  EXPECT_FALSE(pf::attributi(ripristino / "app/tolto.txt").ok());
}

}  // namespace
}  // namespace parvex
