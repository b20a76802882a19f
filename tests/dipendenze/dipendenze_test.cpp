#include "dipendenze/dipendenze.h"

#include <gtest/gtest.h>

#include "dipendenze/ambiente_prova.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
using test::scrivi;

const std::string SEP(1, static_cast<char>(fs::path::preferred_separator));

std::vector<std::string> descrivi(const std::vector<PassoDipendenza>& passi) {
  std::vector<std::string> out;
  for (const auto& p : passi) out.push_back(p.genere + " " + p.cartella);
  return out;
}

TEST(Dipendenze, ProfonditaQuattroSiCinqueNo) {
  test::AmbienteProva a;  // empty search path: no python is asked
  const fs::path r = a.radice() / "r";
  scrivi(r / "1" / "2" / "3" / "4" / "package.json", "{}");
  scrivi(r / "a" / "b" / "c" / "d" / "e" / "package.json", "{}");
  const std::string rt = piattaforma::testo_percorso(r);
  EXPECT_EQ(descrivi(rileva_dipendenze({r})),
            (std::vector<std::string>{"npm " + rt + SEP + "1" + SEP + "2" + SEP + "3" + SEP + "4"}));
}

TEST(Dipendenze, CartelleSaltateEOrdinePerComponenti) {
  test::AmbienteProva a;
  const fs::path r = a.radice() / "r";
  for (const char* saltata : {"node_modules", "venv", ".venv", "dist", "build", "target", "__pycache__", ".x"})
    scrivi(r / saltata / "p" / "package.json", "{}");
  scrivi(r / "a" / "package.json", "{}");
  scrivi(r / "a" / "Cargo.toml", "");
  scrivi(r / "a" / "b" / "Cargo.toml", "");
  scrivi(r / "a-b" / "package.json", "{}");
  scrivi(a.radice() / "fuori" / "package.json", "{}");
  fs::create_directories(r / "a" / "pyproject.toml");  // a folder of that name does not count
  // Wine makes no junctions; the result is the same without the link.
  const bool collegato = piattaforma::crea_collegamento_cartella(r / "link", a.radice() / "fuori").ok();
  if (!piattaforma::sistema_windows()) {
    ASSERT_TRUE(collegato);
  }
  scrivi(r / "package.json", "{}");

  // A root given with its trailing separator gets no second one.
  const std::string rt = piattaforma::testo_percorso(r) + SEP;
  const auto passi = rileva_dipendenze({fs::path(piattaforma::percorso_da_testo(rt))});
  EXPECT_EQ(descrivi(passi), (std::vector<std::string>{"npm " + rt, "npm " + rt + "a",
                                                       "cargo " + rt + "a", "cargo " + rt + "a" + SEP + "b",
                                                       "npm " + rt + "a-b"}));
  EXPECT_TRUE(passi[3].lungo);
  EXPECT_FALSE(passi[0].lungo);
  EXPECT_EQ(passi[0].comando, "npm.cmd install");
  EXPECT_EQ(passi[3].comando, "cargo build");
  // The names are compared with their case: Build is not build (a root of
  // its own, since a Windows folder cannot hold both).
  const fs::path r2 = a.radice() / "r2";
  scrivi(r2 / "Build" / "package.json", "{}");
  EXPECT_EQ(descrivi(rileva_dipendenze({r2})),
            (std::vector<std::string>{"npm " + piattaforma::testo_percorso(r2 / "Build")}));
  // Roots are not merged: the same root twice gives its steps twice.
  EXPECT_EQ(rileva_dipendenze({r / "a" / "b", r / "a" / "b"}).size(), 2u);
}

TEST(Dipendenze, PassoNpm) {
  test::CartellaTemporanea t;
  const fs::path c = t.percorso();
  scrivi(c / "package.json", R"({"dependencies": {"zeta": "1", "@s/a": "1", "b": "1"},
      "devDependencies": {"b": "2", "../../fuori": "1", "C:\\x": "1", "a/b": "1", "@s/a/b": "1"}})");
  scrivi(c / "node_modules" / "zeta" / "package.json", "{}");
  scrivi(c / "node_modules" / "@s" / "a" / "package.json", "{}");
  scrivi(c / "fuori" / "x", "");
  auto p = passo_npm(c);
  EXPECT_FALSE(p.soddisfatto);
  EXPECT_EQ(p.dettaglio, "../../fuori, @s/a/b, C:\\x, a/b, b");
  EXPECT_TRUE(p.cartella.empty());

  scrivi(c / "package.json", R"({"name": "x", "dependencies": 3})");
  p = passo_npm(c);
  EXPECT_TRUE(p.soddisfatto);
  EXPECT_EQ(p.dettaglio, "");

  // Not JSON: done exactly when node_modules is a non-empty folder.
  scrivi(c / "package.json", "{rotto");
  EXPECT_TRUE(passo_npm(c).soddisfatto);
  fs::remove_all(c / "node_modules");
  fs::create_directories(c / "node_modules");
  EXPECT_FALSE(passo_npm(c).soddisfatto);
}

TEST(Dipendenze, NomiNpmValidi) {
  for (const char* si : {"react", "@types/node", "a.b", "lodash-es"}) EXPECT_TRUE(nome_npm_valido(si)) << si;
  for (const char* no : {"", "..", ".", "../x", "/etc", "a/b", "@s", "@s/", "@s/a/b", "a\\b", "C:x", "@s/..", "x/"})
    EXPECT_FALSE(nome_npm_valido(no)) << no;
}

TEST(Dipendenze, PassoCargo) {
  test::CartellaTemporanea t;
  const fs::path c = t.percorso();
  scrivi(c / "target" / ".rustc_info.json", "{}");
  fs::create_directories(c / "target" / "debug");
  EXPECT_FALSE(passo_cargo(c).soddisfatto);
  fs::create_directories(c / "target" / "release" / ".fingerprint");
  EXPECT_TRUE(passo_cargo(c).soddisfatto);
}

TEST(Dipendenze, NomeRequisitoENormalizzazione) {
  const struct {
    const char* riga;
    const char* nome;
  } casi[] = {{"Django>=4.2  # web", "django"}, {"zope.interface", "zope-interface"},
              {"Foo_Bar[extra]==1.0", "foo-bar"}, {"  # solo commento", ""},
              {"a__b~=1", "a--b"},              {"requests ; python_version<'3'", "requests"},
              {"é-pacchetto", ""}};
  for (const auto& c : casi) EXPECT_EQ(nome_requisito(c.riga), c.nome) << c.riga;
}

TEST(Dipendenze, SenzaPythonIComandiNominanoPython) {
  test::AmbienteProva a;
  const fs::path c = a.radice();
  scrivi(c / "requirements.txt", "# solo\n-r base.txt\n\n");
  const auto pip = passo_pip(c, {});
  EXPECT_FALSE(pip.soddisfatto);
  EXPECT_EQ(pip.dettaglio, "python");
  EXPECT_EQ(pip.comando, "\"python\" -m pip install -r requirements.txt");
  EXPECT_EQ(comando_passo("pip", c), "& 'python' -m pip install -r requirements.txt");

  EXPECT_FALSE(comando_passo("pyproject", c)) << "no pyproject.toml";
  scrivi(c / "pyproject.toml", "[project\nrotto");
  const auto pp = passo_pyproject(c, {});
  EXPECT_EQ(pp.dettaglio, "pip: non si e' potuto leggere l'elenco delle dipendenze");
  EXPECT_EQ(pp.comando, "\"python\" -m pip install .");
  EXPECT_EQ(comando_passo("pyproject", c), "& 'python' -m pip install .");

  scrivi(c / "poetry.lock", "");
  const auto poetry = passo_pyproject(c, {});
  EXPECT_FALSE(poetry.soddisfatto);
  EXPECT_EQ(poetry.comando, "\"python\" -m pip install poetry");
  EXPECT_EQ(poetry.dettaglio, "questo progetto e' gestito da poetry, che su questo PC non c'e': prima serve lui");

  EXPECT_EQ(comando_passo("npm", c), "npm.cmd install");
  EXPECT_EQ(comando_passo("cargo", c), "cargo build");
  EXPECT_FALSE(comando_passo("gradle", c));
  EXPECT_FALSE(ricontrolla_passo("gradle", c));
}

TEST(Dipendenze, PyprojectNomiDaProjectEPoetry) {
  test::AmbienteProva a;
  const fs::path c = a.radice();
  scrivi(c / "pyproject.toml", R"([project]
dependencies = ["Requests>=2", "zope.interface", 3, ">=1"]
[tool.poetry.dependencies]
Python = "^3.11"
Foo_Bar = "1"
)");
  auto p = passo_pyproject(c, {"requests", "foo-bar"});
  EXPECT_FALSE(p.soddisfatto);
  EXPECT_EQ(p.dettaglio, "pip: zope-interface");
  p = passo_pyproject(c, {"requests", "foo-bar", "zope-interface"});
  EXPECT_TRUE(p.soddisfatto);
  EXPECT_EQ(p.dettaglio, "pip");
  EXPECT_FALSE(p.lungo);
}

TEST(Dipendenze, PassoPipConPacchettiInstallati) {
  test::AmbienteProva a;
  const fs::path c = a.radice();
  scrivi(c / "requirements.txt", "foo.bar>=1\r\nDjango==4\n  baz  \nfoo.bar\n");
  auto p = passo_pip(c, {"foo-bar"});
  EXPECT_FALSE(p.soddisfatto);
  EXPECT_EQ(p.dettaglio, "python: django, baz");
  p = passo_pip(c, {"foo-bar", "django", "baz"});
  EXPECT_TRUE(p.soddisfatto);
  EXPECT_EQ(p.dettaglio, "python");
}

TEST(Dipendenze, Json) {
  PassoDipendenza p{"pip", "C:\\a", "\"python\" -m pip install -r requirements.txt", false, false, ""};
  EXPECT_EQ(serializza_passo_dipendenza(p),
            R"({"genere":"pip","cartella":"C:\\a","comando":"\"python\" -m pip install -r requirements.txt",)"
            R"("soddisfatto":false,"lungo":false,"dettaglio":""})");
  EXPECT_EQ(serializza_passo_dipendenza_indentato(p).substr(0, 21), "{\n  \"genere\": \"pip\",\n");
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {

// Non-ASCII where the TOML library would ask whether it is white space is
// never handed to it (U+0268 alone made it reach undefined behaviour); the
// same characters inside strings and comments are read as usual.
TEST(Dipendenze, PyprojectConSpaziNonAscii) {
  const struct {
    std::string testo;
    std::vector<std::string> nomi;
  } casi[] = {
      {"\xC9\xA8", {}},
      {"[project]\xC2\xA0\ndependencies = [\"a\"]", {}},
      {"[project]\ndependencies = [\"a\"]\xE3\x80\x80", {}},
      {"[project]\ndependencies = [\"\"\"a\\\n\xC9\xA8\"\"\"]", {}},
      {"[project]\ndependencies = [\"a\\ \xC9\xA8\"]", {}},
      {"[project]\ndependencies = [\"b\xC9\xA8", {}},
      // Found by the fuzz target: a "string" holding control characters.
      {std::string("[qrotoot]\nd-nendpests\t=2\"\x1b\x1bhhhhhh\0\0\0\xEF\xBA\xBF\0\0\0\0\x14{\"luts\t=2\"\x1b", 42), {}},
      // And a quote inside a bare word, which opens no string for the library.
      {"-nendpests\t=4\"nend\xEF\xB3\xBFpests!\t=4\"\x01\x1b", {}},
      {"# caff\xC3\xA8 \xC9\xA8\n[project]\ndependencies = [\"caff\xC3\xA8\", 'l\xC3\xA8', \"\"\"m\xC9\xA8\"\"\"]",
       {"caff", "l", "m"}},  // requirement names end at the first non-name character
      {"[tool.poetry.dependencies]\n\"\xC3\xA8-pkg\" = \"1\"\npython = \"3\"", {"\xC3\xA8-pkg"}},
      // A byte order mark, which the library skips, and an escaped quote
      // before non-ASCII inside a string.
      {"\xEF\xBB\xBF[project]\ndependencies = [\"a\\\"\xC3\xA8\", \"b\"]", {"a", "b"}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.testo);
    EXPECT_EQ(dipendenze_pyproject(c.testo), c.nomi);
  }
}

// The guard alone, on the places where the library asks whether a character
// is white space and on those where it does not.
TEST(Dipendenze, TomlDaNonLeggere) {
  const struct {
    std::string testo;
    bool rifiutato;
  } casi[] = {
      {"\xC9\xA8", true},
      {"a = \"\xFF\"", true},  // not UTF-8
      // A quote after a dot, an equals sign or a bracket inside a number
      // opens no string: the library reads on through the number.
      {"v = 1.\"\xC9\xA8\"", true},
      {"v = 1=[\"\xC9\xA8\"]", true},
      {"v = 1979-05-27\"\xC9\xA8\"", true},
      // Found by the fuzz target: after a date, a space and a digit the
      // library takes the next character, a comment sign too, and reads on.
      {"a =1979-05-27 0#:3200\xC9\xA8+\"\n", true},
      {"a = 1979-05-27 07:32:00\xC9\xA8", true},
      {"k\xC9\xA8 = 1", true},
      {"[a \xC9\xA8]", true},
      {"a = [1 \xC9\xA8]", true},
      {"a = { b = 1 \xC9\xA8}", true},
      // In a multi-line basic string: the character after a backslash, the
      // end of the blanks after a line-ending backslash, and the first
      // character the continuation reaches.
      {"s = \"\"\"a\\\xC9\xA8\"\"\"", true},
      {"s = \"\"\"a\\  \xC9\xA8\"\"\"", true},
      {"s = \"\"\"a\\\n \r\n\t\xC9\xA8\"\"\"", true},
      // A multi-line string ends at the first run of three to five quotes;
      // a sixth one follows the value.
      {"s = \"\"\"a\"\"\"\"\"\" \"\xC9\xA8\"", true},
      // Past a syntax error nothing is protected.
      {"k = \"x\x01\" # \xC9\xA8", true},
      {"[[a] ]\n# \xC9\xA8", true},
      {"k = = 1 # \xC9\xA8", true},
      // Handed on: non-ASCII only inside strings and comments.
      {"", false},
      {"\xEF\xBB\xBF[project]\nname = \"\xC9\xA8\"", false},
      {"# \xC9\xA8\n[\"\xC9\xA8\".'\xC9\xA8']\nk = '''\xC9\xA8''''  # \xC9\xA8", false},
      {"n = \"a\\\"\xC9\xA8\\\\\"\nm = \"\"\"x\\\n   y\xC9\xA8\"\"\"\"\"", false},
      {"d = 1979-05-27 07:32:00\ne = \"\xC9\xA8\"", false},
      {"a = { b = \"\xC9\xA8\", c = [1, # \xC9\xA8\r\n \"\xC9\xA8\",] }", false},
      {"a.\"\xC9\xA8\" . b = [[\"\xC9\xA8\"], {x = '\xC9\xA8'}]", false},
      // A syntax error with nothing non-ASCII after it is left to the
      // library, which refuses it.
      {"k = = 1", false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.testo);
    EXPECT_EQ(toml_da_non_leggere(c.testo), c.rifiutato);
  }
}

}  // namespace
}  // namespace parvex
