// The registry tool's command lines, layout and exit codes, as the stand-in
// answers them and as the system tool does.
#include <gtest/gtest.h>

#include "installazione/preferenze.h"
#include "piattaforma/registro_sistema.h"
#include "installazione/ambiente_prova.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Runs each command line against a settings file of its own. A refusal by the tool comes back as
// an exit code inside a good result, so a failed result means something else and fails the test;
// the empty answer then returned keeps the helper from reading a value that is not there.
class RegSostitutivo : public ::testing::Test {
 protected:
  pf::EsitoProcesso reg(const std::vector<std::string>& a) {
    auto r = pf::esegui_reg_su_file(file_, a);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : pf::EsitoProcesso{};
  }
  test::CartellaTemporanea t_;
  // t_ must be declared before this, since members are initialised in that order. The folder sotto
  // does not exist yet, so the first add has to create it.
  fs::path file_ = t_.percorso() / "sotto" / "registro.json";
};

constexpr const char* NON_TROVATO = "ERROR: The system was unable to find the specified registry key or value.\r\n";

TEST_F(RegSostitutivo, AggiungiInterrogaCancellaComeReg) {
  auto a = reg({"add", "HKCU\\Software\\ParvexZN", "/v", "Lingua", "/t", "REG_SZ", "/d", "it", "/f"});
  EXPECT_EQ(a.codice, 0);
  EXPECT_EQ(a.uscita, "The operation completed successfully.\r\n\r\n");

  // Key and value names are matched without regard to case, but the answer shows them as stored.
  // That matters to valore_da_uscita_reg(), which does compare case: asking for LINGUA still
  // prints Lingua.
  auto q = reg({"query", "hkcu\\software\\parvexzn", "/v", "LINGUA"});
  EXPECT_EQ(q.codice, 0);
  EXPECT_EQ(q.uscita, "\r\nHKEY_CURRENT_USER\\Software\\ParvexZN\r\n    Lingua    REG_SZ    it\r\n\r\n");

  auto manca = reg({"query", "HKCU\\Software\\ParvexZN", "/v", "Scelto"});
  EXPECT_EQ(manca.codice, 1);
  EXPECT_EQ(manca.errori, NON_TROVATO);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Altro", "/v", "Lingua"}).codice, 1);

  // Default values, written with /ve, show as "(Default)"; data keeps its quotes.
  const std::string comando = "\"C:\\Program Files\\Parvex ZN\\parvex.exe\" \"%1\"";
  EXPECT_EQ(reg({"add", "HKEY_CURRENT_USER\\Software\\Classes\\P.A\\shell\\open\\command", "/ve", "/d", comando, "/f"}).codice, 0);
  auto d = reg({"query", "HKCU\\Software\\Classes\\P.A\\shell\\open\\command", "/ve"});
  EXPECT_EQ(d.codice, 0);
  EXPECT_NE(d.uscita.find("    (Default)    REG_SZ    " + comando + "\r\n"), std::string::npos) << d.uscita;
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Classes\\P.A"}).codice, 0) << "keys along the way exist";

  EXPECT_EQ(reg({"delete", "HKCU\\Software\\ParvexZN", "/f"}).codice, 0);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\ParvexZN", "/v", "Lingua"}).codice, 1);
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\ParvexZN", "/f"}).codice, 1) << "nothing left to delete";
}

TEST_F(RegSostitutivo, CancellarUnaChiaveTogliSoloLeSueSottochiavi) {
  reg({"add", "HKCU\\Software\\Classes\\.age", "/ve", "/d", "X", "/f"});
  // .agex begins with the same text as .age but is a sibling, not a subkey; a delete that compared
  // prefixes without the separating backslash would remove it too.
  reg({"add", "HKCU\\Software\\Classes\\.agex", "/ve", "/d", "Y", "/f"});
  reg({"add", "HKCU\\Software\\Classes\\.age\\OpenWithList", "/v", "a", "/d", "Z", "/f"});
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Classes\\.AGE", "/f"}).codice, 0);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Classes\\.age\\OpenWithList"}).codice, 1);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Classes\\.age"}).codice, 1);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Classes\\.agex", "/ve"}).codice, 0);
}

TEST_F(RegSostitutivo, RifiutiConCodiceUno) {
  struct Caso {
    std::vector<std::string> argomenti;
    std::string inizio_errore;
  };
  const Caso casi[] = {
      {{"add", "HKLM\\Software\\ParvexZN", "/v", "a", "/d", "b", "/f"}, "ERROR: Invalid key name."},
      {{"add", "HKCU\\Software\\ParvexZN", "/v", "a", "/t", "REG_DWORD", "/d", "1", "/f"}, "ERROR: Invalid syntax."},
      {{"query", "HKCU\\Software\\ParvexZN", "/x"}, "ERROR: Invalid syntax."},
      {{"copy", "HKCU\\Software\\ParvexZN"}, "ERROR: Invalid syntax."},
      {{}, "ERROR: Invalid syntax."},
  };
  for (const auto& c : casi) {
    const auto r = reg(c.argomenti);
    EXPECT_EQ(r.codice, 1) << testing::PrintToString(c.argomenti);
    EXPECT_EQ(r.errori.rfind(c.inizio_errore, 0), 0u) << r.errori;
  }
  EXPECT_FALSE(fs::exists(file_)) << "a refusal writes nothing";
}

// Treating an unreadable file as an empty one would make this add replace everything it held, so
// the add fails and the bytes stay the same.
TEST_F(RegSostitutivo, FileIlleggibileNonVieneSovrascritto) {
  fs::create_directories(file_.parent_path());
  ASSERT_TRUE(pf::scrivi_file_atomico(file_, "{non è json").ok());
  const auto r = reg({"add", "HKCU\\Software\\ParvexZN", "/v", "Lingua", "/d", "it", "/f"});
  EXPECT_EQ(r.codice, 1);
  EXPECT_EQ(r.errori.rfind("ERROR: ", 0), 0u);
  EXPECT_EQ(*pf::leggi_file(file_), "{non è json");
}

TEST_F(RegSostitutivo, ScritturaImpossibileEUnRifiutoDiReg) {
  // A folder where the file must go: the write fails, reg-style.
  fs::create_directories(file_ / "dentro");
  const auto r = reg({"add", "HKCU\\Software\\ParvexZN", "/v", "Lingua", "/d", "it", "/f"});
  EXPECT_EQ(r.codice, 1);
  EXPECT_EQ(r.errori.rfind("ERROR: ", 0), 0u) << r.errori;
}

// The system's own tool (the settings file under APPDATA on POSIX; reg.exe on
// Windows): what the program writes comes back through its reader.
TEST(RegDiSistema, AndataERitorno) {
  test::CartellaTemporanea t;
  test::VariabiliProvvisorie var;
  // Keeps the settings file in the temporary folder on POSIX; on Windows the real registry is
  // used, hence the random key name and the delete at the end.
  var.imposta("APPDATA", pf::testo_percorso(t.percorso()));
  std::uint8_t caso[4];
  ASSERT_TRUE(pf::byte_casuali(caso).ok());
  std::string chiave = "HKCU\\Software\\ParvexZN-prova-";
  // Only the low four bits of each byte pick a digit, so 0x3c gives c; four bytes make a
  // four-digit suffix, one of 65536.
  for (auto b : caso) chiave += "0123456789abcdef"[b & 15];

  const std::string dati = "\"C:\\Program Files\\Parvex ZN\\parvex.exe\" \"%1\"";
  auto a = pf::esegui_reg({"add", chiave, "/ve", "/d", dati, "/f"});
  ASSERT_TRUE(a.ok()) << a.errore();
  EXPECT_EQ(a->codice, 0) << a->errori;
  auto b = pf::esegui_reg({"add", chiave, "/v", "Lingua", "/t", "REG_SZ", "/d", "es", "/f"});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->codice, 0) << b->errori;

  auto q = pf::esegui_reg({"query", chiave, "/ve"});
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->codice, 0);
  // Searched whole, because the data has blanks and valore_da_uscita_reg() would return just "%1"
  // with its quotes.
  EXPECT_NE(q->uscita.find(dati), std::string::npos) << q->uscita;
  auto l = pf::esegui_reg({"query", chiave, "/v", "Lingua"});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(valore_da_uscita_reg(l->uscita, "Lingua"), "es") << l->uscita;

  auto d = pf::esegui_reg({"delete", chiave, "/f"});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->codice, 0);
  auto dopo = pf::esegui_reg({"query", chiave, "/v", "Lingua"});
  ASSERT_TRUE(dopo.ok());
  EXPECT_NE(dopo->codice, 0);
  if (auto f = pf::file_registro_sostitutivo()) {
    EXPECT_EQ(f->parent_path().parent_path(), t.percorso());
  }
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {

// A settings file with values of the wrong kind, or nested deeper than any
// the program writes: every query answers "not found" or the listed values
// it can read, a change either works or fails with the tool's error, and
// nothing aborts.
TEST_F(RegSostitutivo, ValoriDelTipoSbagliatoEAnnidamentoProfondo) {
  const std::string k = R"("HKEY_CURRENT_USER\\Software\\ParvexZN")";
  // 200000 levels can exhaust the stack of a parser that calls itself for each level without a
  // limit, and the same goes for freeing such a value.
  const std::string profondo = std::string(200000, '[') + std::string(200000, ']');
  const std::vector<std::string> casi = {
      R"({"chiavi":{)" + k + R"(:5}})",
      R"({"chiavi":{)" + k + R"(:"testo"}})",
      R"({"chiavi":{)" + k + R"(:["Lingua","it"]}})",
      R"({"chiavi":{)" + k + R"(:null,"HKEY_CURRENT_USER\\Software\\ParvexZN\\Sotto":7}})",
      R"({"chiavi":{)" + k + R"(:{"Lingua":5,"Scelto":{"a":1},"Installato":[1]}}})",
      R"({"chiavi":{},"altro":)" + profondo + "}",
      R"({"chiavi":{)" + k + R"(:{"Lingua":)" + profondo + "}}}",
      profondo,
  };
  fs::create_directories(file_.parent_path());
  for (const auto& testo : casi) {
    SCOPED_TRACE(testo.substr(0, 120));
    // The file is written anew for each case, so a successful add does not reach the next one.
    ASSERT_TRUE(pf::scrivi_file_atomico(file_, testo).ok());
    EXPECT_EQ(reg({"query", "HKCU\\Software\\ParvexZN", "/v", "Lingua"}).codice, 1);
    // One case holds Lingua inside an array, where it is an element and not a value name; the list
    // must not show it.
    const auto elenco = reg({"query", "HKCU\\Software\\ParvexZN"});
    EXPECT_EQ(elenco.uscita.find("Lingua"), std::string::npos);
    const auto aggiunta = reg({"add", "HKCU\\Software\\ParvexZN", "/v", "Lingua", "/d", "en", "/f"});
    // An add may replace the wrong value, and then it must be readable at once, or it may refuse
    // with this one error; a reported success that cannot be read back fails the test.
    if (aggiunta.codice == 0) {
      const auto q = reg({"query", "HKCU\\Software\\ParvexZN", "/v", "Lingua"});
      EXPECT_EQ(q.codice, 0);
      EXPECT_NE(q.uscita.find("Lingua    REG_SZ    en"), std::string::npos);
    } else {
      EXPECT_EQ(aggiunta.errori.rfind("ERROR: unreadable registry file", 0), 0u) << aggiunta.errori;
    }
  }
}

}  // namespace
}  // namespace parvex
