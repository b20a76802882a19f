// A file that is there but cannot be read, in a differential export made by
// an ordinary user (the tests run as root, who reads everything: the export
// runs under setpriv as "nobody").
#include <gtest/gtest.h>

#include <set>

#include "archivio/manifesto.h"
#include "comune/json.h"
#include "archivio/lettore.h"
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
  // Its row is the full archive's, so that the next link carries it (or
  // records it as deleted).
  auto mb = leggi_manifesto(t.percorso() / pf::percorso_da_testo(base), "");
  ASSERT_TRUE(mb.ok()) << mb.errore();
  auto riga = [](const ManifestoLetto& mm) {
    for (const auto& v : mm.indice)
      if (v.percorso == "dati/app/chiuso.txt") return std::optional<VoceIndice>(v);
    return std::optional<VoceIndice>();
  };
  ASSERT_TRUE(riga(*mb));
  EXPECT_EQ(riga(*m), riga(*mb));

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

// The command line run in a temporary folder, as root or as "nobody".
class Banco {
 public:
  Banco() {
    ambiente_ = {{"LOCALAPPDATA", pf::testo_percorso(t_.percorso() / "locale")},
                 {"USERPROFILE", pf::testo_percorso(t_.percorso() / "profilo")},
                 {"APPDATA", pf::testo_percorso(t_.percorso() / "roaming")},
                 {"HOME", pf::testo_percorso(t_.percorso() / "profilo")}};
  }
  const fs::path& cartella() const { return t_.percorso(); }
  pf::EsitoProcesso parvex(std::vector<std::string> argomenti, bool come_utente = false) const {
    pf::OpzioniProcesso o;
    o.cartella = t_.percorso();
    o.ambiente = ambiente_;
    fs::path programma = PARVEX_ESEGUIBILE;
    if (come_utente) {
      argomenti.insert(argomenti.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", PARVEX_ESEGUIBILE});
      programma = *pf::trova_in_path("setpriv");
    }
    auto r = pf::esegui_processo(programma, argomenti, o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : pf::EsitoProcesso{};
  }
  // Everything readable and writable for the ordinary user.
  void tutto_aperto() const {
    for (const auto& p : fs::recursive_directory_iterator(t_.percorso()))
      fs::permissions(p.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(t_.percorso(), fs::perms::all, fs::perm_options::add);
  }
  static std::string contenuto(const fs::path& p) {
    auto r = pf::leggi_file(p);
    return r ? *r : std::string("(manca)");
  }

 private:
  test::CartellaTemporanea t_;
  std::vector<std::pair<std::string, std::optional<std::string>>> ambiente_;
};

struct CasoCartella {
  const char* nome;
  fs::perms permessi;
};

class EsportaCartellaNonLeggibile : public ::testing::TestWithParam<CasoCartella> {};

// A folder that cannot be listed (or listed but not searched) at a
// differential export: nothing below it passes for deleted, the user is told,
// and the chain restore keeps the full archive's copies.
TEST_P(EsportaCartellaNonLeggibile, NienteSottoDiLeiDiventaUnaCancellazione) {
  if (!pf::trova_in_path("setpriv")) GTEST_SKIP() << "setpriv missing";
  Banco b;
  const fs::path app = b.cartella() / "app", ripristino = b.cartella() / "R";
  fs::create_directories(app / "a/b/c");
  fs::create_directories(b.cartella() / "D");
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "a/b/dentro.txt", "copia del pieno").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "a/b/c/giu.txt", "anche questa").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "a/fuori.txt", "uno").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "tolto.txt", "via").ok());
  const auto pieno = b.parvex({"--completo", "--esporta", "D", "--radici", "app"});
  ASSERT_EQ(pieno.codice, 0) << pieno.errori;
  const std::string base = json_finale(pieno.uscita)["archivio"].get<std::string>();

  ASSERT_TRUE(pf::scrivi_file_atomico(app / "a/fuori.txt", "due, cambiato").ok());
  fs::remove(app / "tolto.txt");
  b.tutto_aperto();
  fs::permissions(app / "a/b", GetParam().permessi, fs::perm_options::replace);

  const auto differenziale = b.parvex({"--differenziale", "--base", base, "--esporta", "D", "--radici", "app"}, true);
  ASSERT_EQ(differenziale.codice, 0) << differenziale.uscita << differenziale.errori;
  const Json esito = json_finale(differenziale.uscita);
  EXPECT_EQ(esito["cambiati_durante"], 1) << "the user is told of the folder left out";
  EXPECT_NE(differenziale.errori.find("cartella non leggibile, lasciata fuori: dati/app/a/b"), std::string::npos)
      << differenziale.errori;
  const std::string anello = esito["archivio"].get<std::string>();
  auto m = leggi_manifesto(b.cartella() / pf::percorso_da_testo(anello), "");
  ASSERT_TRUE(m.ok()) << m.errore();
  EXPECT_EQ(m->eliminati, (TestiContigui{"dati/app/tolto.txt"}));

  const auto importa = b.parvex({"--importa", anello, "--catena", "--in", "R"});
  ASSERT_EQ(importa.codice, 0) << importa.uscita << importa.errori;
  EXPECT_EQ(Banco::contenuto(ripristino / "app/a/b/dentro.txt"), "copia del pieno");
  EXPECT_EQ(Banco::contenuto(ripristino / "app/a/b/c/giu.txt"), "anche questa");
  EXPECT_EQ(Banco::contenuto(ripristino / "app/a/fuori.txt"), "due, cambiato");
  EXPECT_FALSE(pf::attributi(ripristino / "app/tolto.txt").ok());
}

INSTANTIATE_TEST_SUITE_P(Casi, EsportaCartellaNonLeggibile,
                         ::testing::Values(CasoCartella{"Chiusa", fs::perms::none},
                                           CasoCartella{"SoloLettura", fs::perms::owner_read | fs::perms::group_read |
                                                                           fs::perms::others_read}),
                         [](const auto& i) { return std::string(i.param.nome); });

struct CasoRadice {
  const char* nome;
  const char* radice;   // as handed to the export
  const char* chiusa;   // the folder made unreadable
};

class EsportaRadiceNonLeggibile : public ::testing::TestWithParam<CasoRadice> {};

// A root that cannot be listed at all fails the export: no archive that
// would delete its files, no partial file left.
TEST_P(EsportaRadiceNonLeggibile, FallisceSenzaArchivio) {
  if (!pf::trova_in_path("setpriv")) GTEST_SKIP() << "setpriv missing";
  Banco b;
  const fs::path radice = b.cartella() / GetParam().radice, destinazione = b.cartella() / "D";
  fs::create_directories(radice / "sotto");
  fs::create_directories(destinazione);
  ASSERT_TRUE(pf::scrivi_file_atomico(radice / "a.txt", "uno").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(radice / "sotto/b.txt", "due").ok());
  const auto pieno = b.parvex({"--completo", "--esporta", "D", "--radici", GetParam().radice});
  ASSERT_EQ(pieno.codice, 0) << pieno.errori;
  const std::string base = json_finale(pieno.uscita)["archivio"].get<std::string>();
  std::set<fs::path> prima;
  for (const auto& e : fs::directory_iterator(destinazione)) prima.insert(e.path());

  b.tutto_aperto();
  fs::permissions(b.cartella() / GetParam().chiusa, fs::perms::none, fs::perm_options::replace);
  for (const char* modo : {"--differenziale", "--completo"}) {
    std::vector<std::string> argomenti{modo, "--esporta", "D", "--radici", GetParam().radice};
    if (std::string(modo) == "--differenziale") argomenti.insert(argomenti.begin() + 1, {"--base", base});
    const auto r = b.parvex(argomenti, true);
    EXPECT_EQ(r.codice, 1) << modo << "\n" << r.uscita << r.errori;
    EXPECT_NE(r.errori.find("radice_illeggibile"), std::string::npos) << modo << "\n" << r.errori;
    std::set<fs::path> dopo;
    for (const auto& e : fs::directory_iterator(destinazione)) dopo.insert(e.path());
    EXPECT_EQ(dopo, prima) << modo << ": nothing written, nothing partial left";
  }
}

INSTANTIATE_TEST_SUITE_P(Casi, EsportaRadiceNonLeggibile,
                         ::testing::Values(CasoRadice{"Chiusa", "app", "app"},
                                           CasoRadice{"SopraChiusa", "su/app", "su"}),
                         [](const auto& i) { return std::string(i.param.nome); });

// A folder whose whole path is longer than the system opens is carried as
// any other, as GNU tar carries it: the export opens every folder below its
// parent, never by the whole path.
TEST(EsportaPercorsoTroppoLungo, PortatoComeDaTar) {
  // bash, unlike a plain sh, goes on into a folder by its relative name when
  // its full path is too long.
  const auto sh = pf::trova_in_path("bash");
  const auto tar = pf::trova_in_path("tar");
  if (!sh || !tar) GTEST_SKIP() << "bash or tar missing";
  Banco b;
  const fs::path app = b.cartella() / "app";
  fs::create_directories(app);
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "corto.txt", "uno").ok());
  // Folders made one below the other from inside, past the longest path the
  // system opens (the tree is removed the same way).
  const std::string pezzo(200, 'n');
  pf::OpzioniProcesso o;
  o.cartella = app;
  auto fatto = pf::esegui_processo(
      *sh, {"-c", "for i in $(seq 1 30); do mkdir " + pezzo + " && cd " + pezzo + " || exit 1; done; echo x > f"}, o);
  ASSERT_TRUE(fatto.ok());
  ASSERT_EQ(fatto->codice, 0) << fatto->errori;
  std::string profondo = "dati/app";
  for (int i = 0; i < 30; ++i) profondo += "/" + pezzo;
  profondo += "/f";

  const auto r = b.parvex({"--completo", "--esporta", "D", "--radici", "app"});
  // What GNU tar makes of the same tree, and reads back from the export.
  pf::OpzioniProcesso da_app;
  da_app.cartella = b.cartella();
  auto di_tar = pf::esegui_processo(*tar, {"-cf", "gnu.tar", "app"}, da_app);
  auto elenco_tar = pf::esegui_processo(*tar, {"-tf", "gnu.tar"}, da_app);
  (void)pf::esegui_processo(*sh, {"-c", "rm -rf " + pezzo}, o);
  ASSERT_EQ(r.codice, 0) << r.errori;
  const Json esito = json_finale(r.uscita);
  EXPECT_EQ(esito["file_archiviati"], 2);
  EXPECT_EQ(esito["cambiati_durante"], 0);
  EXPECT_TRUE(esito["non_archiviati"].empty());
  EXPECT_EQ(r.errori.find("lasciata fuori"), std::string::npos) << r.errori.substr(0, 2000);
  ASSERT_TRUE(di_tar.ok() && elenco_tar.ok());
  ASSERT_EQ(di_tar->codice, 0) << di_tar->errori;
  EXPECT_NE(elenco_tar->uscita.find(profondo.substr(std::string("dati/").size()) + "\n"), std::string::npos);

  const fs::path archivio = b.cartella() / pf::percorso_da_testo(esito["archivio"].get<std::string>());
  auto elenco = pf::esegui_processo(*tar, {"-tzf", pf::testo_percorso(archivio)}, da_app);
  auto dati = pf::esegui_processo(*tar, {"-xOzf", pf::testo_percorso(archivio), profondo}, da_app);
  ASSERT_TRUE(elenco.ok() && dati.ok());
  EXPECT_NE(elenco->uscita.find(profondo + "\n"), std::string::npos) << elenco->uscita.substr(0, 300);
  EXPECT_EQ(dati->uscita, "x\n") << dati->errori;
}

}  // namespace
}  // namespace parvex
