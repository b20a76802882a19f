// Export then import through the real executable: every file comes back byte
// for byte with its modification time, in every mode and along a chain.
#include <gtest/gtest.h>

#include <map>

#include "comune/json.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/programma_vero.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Relative path -> (content, modification second) of every file below.
using Albero = std::map<std::string, std::pair<std::string, std::uint64_t>>;

// Keys each regular file by its path relative to radice, with forward slashes, so trees under
// different folders can compare equal. A missing radice gives an empty map, as its error goes to
// ec, and so differs from a tree that holds files. Files must be readable, since the results are
// dereferenced directly.
Albero leggi_albero(const fs::path& radice) {
  Albero a;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(radice, ec); it != fs::recursive_directory_iterator(); ++it) {
    // Folders are skipped, so their times and the presence of empty ones play no part in a
    // comparison.
    if (!it->is_regular_file()) continue;
    auto attr = pf::attributi(it->path());
    a[fs::relative(it->path(), radice).generic_string()] = {*pf::leggi_file(it->path()), attr->modificato};
  }
  return a;
}

// Each test has its own temporary folder, with app_ as the tree to export. Restored trees land
// beside app_, not inside it, so leggi_albero(app_) still sees only the source.
class GiroCompleto : public ::testing::Test {
 protected:
  void SetUp() override {
    ambiente_ = test::ambiente_nella_cartella(t_.percorso());
    app_ = t_.percorso() / "app";
  }
  // The time is set after the write, which would otherwise leave the current one. A failed ASSERT
  // here ends only this helper, not the calling test, though the test is still marked as failed.
  void file(const std::string& rel, const std::string& testo, std::uint64_t mtime) {
    fs::create_directories((app_ / rel).parent_path());
    ASSERT_TRUE(pf::scrivi_file_atomico(app_ / rel, testo).ok());
    ASSERT_TRUE(pf::imposta_modificato(app_ / rel, mtime).ok());
  }
  Json parvex(const std::vector<std::string>& a) { return test::parvex_json(t_.percorso(), ambiente_, a); }
  // --radici goes last because it takes everything after it as roots: an option added behind it
  // would be read as a folder. Returns the archive path from the JSON report, or an empty string
  // when the run gave no JSON object.
  std::string esporta(std::vector<std::string> opzioni) {
    opzioni.insert(opzioni.end(), {"--esporta", "archivi", "--radici", pf::testo_percorso(app_)});
    const Json e = parvex(opzioni);
    return e.is_object() ? e["archivio"].get<std::string>() : "";
  }
  test::CartellaTemporanea t_;
  fs::path app_;
  test::AmbienteProgramma ambiente_;
};

TEST_F(GiroCompleto, IntelligenteCifratoEInChiaroCompleto) {
  file("src/main.rs", "fn main() {}\n", 1700000000);
  // The length is given because the content starts with a NUL byte: built from the bare literal,
  // the string would be empty.
  file("dati/perché.bin", std::string("\0\1\2\xff", 4), 1600000001);
  // With dati/app/ in front, this path takes 9 + 110 + 10 = 129 bytes, more than the 100-byte name
  // field of a tar header.
  file(std::string(110, 'x') + "/lungo.txt", "nome lungo", 1500000002);
  const Albero prima = leggi_albero(app_);
  for (const bool cifrato : {true, false}) {
    const std::string archivio =
        cifrato ? esporta({"--nome", "smart", "--password", "pw segreta"}) : esporta({"--completo", "--nome", "pieno"});
    ASSERT_FALSE(archivio.empty());
    const std::string in = cifrato ? "in-smart" : "in-pieno";
    // The clear archive gets the password too, and the import must still succeed.
    const Json esito = parvex({"--importa", archivio, "--password", "pw segreta", "--in", in});
    ASSERT_TRUE(esito.is_object());
    EXPECT_EQ(esito["file_estratti"], 3);
    EXPECT_EQ(leggi_albero(t_.percorso() / in / "app"), prima) << in;
  }
}

// a.txt goes before the differential; c.txt is added before it and removed before the incremental,
// so sub/b.txt ("due bis") and d.txt remain at the end. The checks below depend on each change
// falling between the right two exports.
TEST_F(GiroCompleto, CatenaDifferenzialeEIncrementale) {
  file("a.txt", "uno", 1000);
  file("sub/b.txt", "due", 2000);
  const std::string pieno = esporta({"--completo", "--nome", "c"});
  file("sub/b.txt", "due bis", 2100);
  fs::remove(app_ / "a.txt");
  file("c.txt", "tre", 3000);
  const std::string diff = esporta({"--differenziale", "--base", pieno, "--nome", "c"});
  file("d.txt", "quattro", 4000);
  fs::remove(app_ / "c.txt");
  const std::string inc = esporta({"--incrementale", "--base", diff, "--nome", "c"});
  ASSERT_FALSE(inc.empty());

  // Only the last link is named. sub/b.txt last changed before the differential, so a match needs
  // the earlier links as well, and a.txt and c.txt must not come back.
  const Json esito = parvex({"--importa", inc, "--catena", "--in", "ripristino"});
  ASSERT_TRUE(esito.is_object());
  EXPECT_EQ(leggi_albero(t_.percorso() / "ripristino" / "app"), leggi_albero(app_));
  // The differential alone carries only what changed against the full one.
  const Json vista = parvex({"--ispeziona", diff});
  ASSERT_TRUE(vista.is_object());
  EXPECT_EQ(vista["file_totali"], 2) << "sub/b.txt and c.txt";
  EXPECT_EQ(vista["manifesto"]["catena"]["progressivo"], 1);
  EXPECT_EQ(vista["manifesto"]["eliminati"], Json::array({"dati/app/a.txt"}));
}

// A differential made with another password than its full base, as the
// export allows: "--importa ... --catena" restores it with
// "--base-password"; without it the error names the base.
TEST_F(GiroCompleto, CatenaConDuePassword) {
  file("a.txt", "uno", 1000);
  file("b.txt", "due", 1000);
  const std::string pieno = esporta({"--completo", "--nome", "c", "--password", "della base"});
  file("a.txt", "uno bis", 2000);
  fs::remove(app_ / "b.txt");
  const std::string diff = esporta({"--differenziale", "--base", pieno, "--base-password", "della base", "--nome", "c",
                                    "--password", "dell'anello"});
  ASSERT_FALSE(diff.empty());
  pf::OpzioniProcesso o;
  o.cartella = t_.percorso();
  o.ambiente = ambiente_;
  auto senza = pf::esegui_processo(PARVEX_ESEGUIBILE,
                                   {"--importa", diff, "--catena", "--password", "dell'anello", "--in", "r1"}, o);
  ASSERT_TRUE(senza.ok());
  EXPECT_EQ(senza->codice, 1);
  EXPECT_NE(senza->errori.find("errore: password_errata_anello: " + fs::path(pieno).filename().string() + "\n"),
            std::string::npos)
      << senza->errori;
  EXPECT_FALSE(fs::exists(t_.percorso() / "r1" / "app"));
  const Json esito = parvex({"--importa", diff, "--catena", "--password", "dell'anello", "--base-password",
                             "della base", "--in", "r2"});
  ASSERT_TRUE(esito.is_object());
  EXPECT_EQ(leggi_albero(t_.percorso() / "r2" / "app"), leggi_albero(app_));
  EXPECT_EQ(esito["anelli"].size(), 2u);
  EXPECT_EQ(esito["anelli"][0]["radici"], Json::array({"app"}));
}

// Names that are not valid UTF-8 cannot travel exactly: each such file, and
// each such folder with all it holds, is left out with a warning and a log
// line, never restored under a name with U+FFFD (where two names that differ
// only in their invalid bytes would become one).
TEST_F(GiroCompleto, NomiNonUtf8LasciatiFuori) {
  file("buono.txt", "resta", 1000);
  file("a\xff.txt", "primo", 1000);
  file("a\xfe.txt", "secondo", 1000);
  // The folder counts once, whatever it holds, so the entries left out are two files and one
  // folder: 3.
  file("cartella\xff/dentro.txt", "sotto", 1000);
  const Json e = parvex({"--completo", "--esporta", "archivi", "--radici", pf::testo_percorso(app_)});
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["file_archiviati"], 1);
  EXPECT_EQ(e["cambiati_durante"], 3) << "the three left out count among those the user is warned of";
  EXPECT_EQ(e["lasciati_per_nome"], 3);
  EXPECT_EQ(e["non_archiviati"], Json::array());
  ASSERT_EQ(e["per_nome"].size(), 3u);
  for (const auto& n : e["per_nome"]) {
    const std::string riga = n.get<std::string>();
    const std::string motivo = ": nome_non_valido";
    EXPECT_TRUE(riga.size() > motivo.size() && riga.compare(riga.size() - motivo.size(), motivo.size(), motivo) == 0)
        << riga;
  }
  const Json esito = parvex({"--importa", e["archivio"].get<std::string>(), "--in", "ripristino"});
  ASSERT_TRUE(esito.is_object());
  EXPECT_EQ(leggi_albero(t_.percorso() / "ripristino" / "app"), (Albero{{"buono.txt", {"resta", 1000}}}));
  auto log = pf::leggi_file(t_.percorso() / "locale" / "Parvex" / "parvex.log");
  ASSERT_TRUE(log.ok());
  // Two names cover the three entries: both files are logged with U+FFFD in place of the invalid
  // byte, so they read the same.
  for (const std::string nome : {"dati/app/a\xEF\xBF\xBD.txt", "dati/app/cartella\xEF\xBF\xBD"})
    EXPECT_NE(log->find("esporta: nome non valido in Unicode, lasciato fuori: \"" + nome + "\""), std::string::npos)
        << *log;
}

}  // namespace
}  // namespace parvex
