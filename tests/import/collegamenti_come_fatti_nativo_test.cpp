// Links come back as they were made, through the real executable: an
// absolute link into the project with the root and the destination given
// as relative paths, and a real Python virtual environment, whose relative
// links pass through a link that leads out of the project.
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

// Every link below a folder: relative path -> target as written.
std::map<std::string, std::string> collegamenti(const fs::path& radice) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(radice, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink()) out[it->path().lexically_relative(radice).generic_string()] = fs::read_symlink(it->path()).string();
  return out;
}

class CollegamentiComeFatti : public ::testing::Test {
 protected:
  void SetUp() override { ambiente_ = test::ambiente_nella_cartella(t_.percorso()); }
  // The program run from the test's folder, so that relative paths are read
  // against it.
  Json parvex(const std::vector<std::string>& a) { return test::parvex_json(t_.percorso(), ambiente_, a); }
  test::CartellaTemporanea t_;
  test::AmbienteProgramma ambiente_;
};

// `.env -> /…/app/config/dev.env`: exported with the root given as "app"
// and restored with "--in R", in every mode, it points into the restored
// root by an absolute path and reads the file, as the result says.
TEST_F(CollegamentiComeFatti, AssolutoNelProgettoConPercorsiRelativi) {
  const fs::path app = t_.percorso() / "app";
  fs::create_directories(app / "config");
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "config/dev.env", "DEBUG=1\n").ok());
  fs::create_symlink(app / "config/dev.env", app / ".env");
  for (const std::string modo : {"--completo", ""}) {  // "" the smart mode
    std::vector<std::string> a = {"--esporta", "archivi", "--radici", "app"};
    if (!modo.empty()) a.insert(a.begin(), modo);
    else a.insert(a.begin(), {"--password", "pw"});
    const Json e = parvex(a);
    ASSERT_TRUE(e.is_object()) << modo;
    const std::string in = modo.empty() ? "R-intelligente" : "R-completo";
    const Json i = parvex({"--importa", e["archivio"].get<std::string>(), "--password", "pw", "--in", in});
    ASSERT_TRUE(i.is_object()) << modo;
    const fs::path restaurato = t_.percorso() / in / "app";
    EXPECT_EQ(fs::read_symlink(restaurato / ".env"), restaurato / "config/dev.env") << modo;
    EXPECT_EQ(*pf::leggi_file(restaurato / ".env"), "DEBUG=1\n") << modo;
    EXPECT_EQ(i["junction_fallite"], Json::array()) << modo;
    EXPECT_EQ(i["junction_ricreate"],
              Json::array({pf::testo_percorso(restaurato / ".env") + " \u2192 " +
                           pf::testo_percorso(restaurato / "config/dev.env")}))
        << modo;
  }
}

// A virtual environment made by Python itself: bin/python and
// bin/python3.X lead to bin/python3 (or the other way round), which leads
// out of the project to the interpreter. Every link comes back with its
// own text, whichever the archive lists first.
TEST_F(CollegamentiComeFatti, AmbienteVirtualePython) {
  auto python = pf::trova_in_path("python3");
  if (!python) GTEST_SKIP() << "python3 missing";
  pf::OpzioniProcesso o;
  o.cartella = t_.percorso();
  auto v = pf::esegui_processo(*python, {"-m", "venv", "--without-pip", "app/venv"}, o);
  if (!v || v->codice != 0) GTEST_SKIP() << "python3 -m venv cannot run here";
  const auto prima = collegamenti(t_.percorso() / "app");
  std::string visti;
  for (const auto& [posto, target] : prima) visti += posto + " -> " + target + "\n";
  ASSERT_GE(prima.size(), 3u) << "python, python3 and python3.X:\n" << visti;
  const Json e = parvex({"--completo", "--esporta", "archivi", "--radici", "app"});
  ASSERT_TRUE(e.is_object());
  const Json i = parvex({"--importa", e["archivio"].get<std::string>(), "--in", "R"});
  ASSERT_TRUE(i.is_object());
  EXPECT_EQ(i["junction_fallite"], Json::array());
  EXPECT_EQ(collegamenti(t_.percorso() / "R/app"), prima);
  for (const auto& [posto, target] : prima)
    EXPECT_TRUE(fs::exists(t_.percorso() / "R/app" / posto)) << posto << " -> " << target;
}

}  // namespace
}  // namespace parvex
