// Archives made by the other system's rules: names that differ in letter
// case alone, device names, characters and lengths this system refuses. A
// file is written under its own name or refused with its reason, never over
// another one, and one odd name never ends the import.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "piattaforma/nomi_file.h"
#include "supporto/albero_linux.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

namespace pf = piattaforma;

// 100 CJK characters: 300 bytes of UTF-8, 100 UTF-16 units.
std::string cjk(int n = 100) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xE6\xBC\xA2";  // U+6F22
  return s;
}

struct Caso {
  const char* nome;
  // Entries below dati/app/, in the archive's order, with their content.
  std::vector<std::pair<std::string, std::string>> voci;
  // The entries refused, with their reason, by the rules of each system.
  std::map<std::string, std::string> rifiutate_windows, rifiutate_linux;
};

const std::vector<Caso>& casi() {
  static const std::vector<Caso> c = {
      {"maiuscole",
       {{"Readme.md", "due"}, {"README.md", "uno"}, {"src/b.txt", "b"}, {"Src/a.txt", "a"}, {"src/c/d.txt", "d"},
        {"ok.txt", "ok"}},
       {{"Readme.md", "maiuscole_in_conflitto"},
        {"src/b.txt", "maiuscole_in_conflitto"},
        {"src/c/d.txt", "maiuscole_in_conflitto"}},
       {}},
      {"riservati",
       {{"CON", "1"}, {"NUL", "2"}, {"AUX", "3"}, {"COM1", "4"}, {"LPT1", "5"}, {"con.txt", "6"}, {"punto.", "7"},
        {"spazio ", "8"}, {"aux/x.txt", "9"}, {"ok.txt", "ok"}},
       {{"CON", "nome_riservato"},
        {"NUL", "nome_riservato"},
        {"AUX", "nome_riservato"},
        {"COM1", "nome_riservato"},
        {"LPT1", "nome_riservato"},
        {"con.txt", "nome_riservato"},
        {"punto.", "fine_non_ammessa"},
        {"spazio ", "fine_non_ammessa"},
        {"aux/x.txt", "nome_riservato"}},
       {}},
      {"caratteri",
       {{"a?b", "1"}, {"a|b", "2"}, {"a<b", "3"}, {"a>b", "4"}, {"a*b", "5"}, {"a\"b", "6"}, {"ok.txt", "ok"}},
       {{"a?b", "carattere_non_ammesso"},
        {"a|b", "carattere_non_ammesso"},
        {"a<b", "carattere_non_ammesso"},
        {"a>b", "carattere_non_ammesso"},
        {"a*b", "carattere_non_ammesso"},
        {"a\"b", "carattere_non_ammesso"}},
       {}},
      {"lunghi",
       {{cjk() + ".txt", "lungo"}, {cjk() + "/dentro.txt", "dentro"}, {cjk(80) + ".txt", "corto"}, {"ok.txt", "ok"}},
       {},
       {{cjk() + ".txt", "nome_troppo_lungo"}, {cjk() + "/dentro.txt", "nome_troppo_lungo"}}},
      {"fuori_o_due_punti",
       {{"a:b", "1"}, {"x/c:d/e.txt", "2"}, {"../fuori.txt", "3"}, {"ok.txt", "ok"}},
       {{"a:b", "carattere_non_ammesso"},
        {"x/c:d/e.txt", "carattere_non_ammesso"},
        {"../fuori.txt", "fuori_dalla_cartella"}},
       {{"a:b", "carattere_non_ammesso"},
        {"x/c:d/e.txt", "carattere_non_ammesso"},
        {"../fuori.txt", "fuori_dalla_cartella"}}},
  };
  return c;
}

// Each case is run as the import of one archive and as the import of a
// chain, whose incremental link brings the case's entries over a full
// archive of one other file.
class NomiAltroSistema : public ProvaImport, public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {
 protected:
  Risultato<import::EsitoImport> importa(const fs::path& a, bool catena = false) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return catena ? import::ripristina_catena(a, "", dest(), {}, muto, o)
                  : import::ripristina_archivio(a, "", dest(), {}, muto, o);
  }

  // The archive of the entries as an export writes it: the index lists them
  // all. With `base`, an incremental one on that base, whose files it lists
  // unchanged.
  fs::path archivio_di(const std::string& nome, const std::vector<std::pair<std::string, std::string>>& voci,
                       const std::optional<std::pair<std::string, ManifestoLetto>>& base = std::nullopt) {
    ManifestoLetto m = manifesto(base ? "t1" : "2024-05-31_18-07");
    if (base) {
      m.catena = CatenaLetta{"incrementale", base->first, base->second.creato, 1};
      m.indice = base->second.indice;
    }
    CostruttoreTar t;
    for (const auto& [rel, dati] : voci) m.indice.push_back({"dati/app/" + rel, dati.size(), 1700000000});
    t.manifesto(testo_manifesto(m));
    for (const auto& [rel, dati] : voci) t.file("dati/app/" + rel, dati, 1700000000);
    return archivio(nome, t);
  }
  // The full archive "base.tar.gz" of one file, base.txt.
  std::pair<std::string, ManifestoLetto> base_di_una_catena() {
    ManifestoLetto m = manifesto("t0");
    m.indice.push_back({"dati/app/base.txt", 4, 1700000000});
    CostruttoreTar t;
    t.manifesto(testo_manifesto(m));
    t.file("dati/app/base.txt", "base", 1700000000);
    archivio("base.tar.gz", t);
    return {"base.tar.gz", m};
  }
};

// The refused entries by name, each with the code of its reason.
std::map<std::string, std::string> motivi(const import::EsitoImport& e) {
  std::map<std::string, std::string> out;
  for (const auto& riga : e.rifiutate) {
    // "{entry}: {code}[: {detail}]": the entry is the part before the first
    // ": " that is followed by a code.
    for (std::size_t i = riga.find(": "); i != std::string::npos; i = riga.find(": ", i + 1)) {
      const std::string resto = riga.substr(i + 2);
      const std::string codice = Errore{resto}.codice();
      if (codice.find('_') != std::string::npos && codice.find('/') == std::string::npos) {
        out.emplace(riga.substr(0, i), codice);
        break;
      }
    }
  }
  return out;
}

TEST_P(NomiAltroSistema, OgniFileSottoIlSuoNomeORifiutatoConIlMotivo) {
  const Caso& c = casi()[std::get<0>(GetParam())];
  const bool catena = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(c.nome) + (catena ? " (chain)" : ""));
  // Windows holds a name of 255 UTF-16 units; wine keeps its files on the
  // Linux file system beneath, whose 255 bytes it cuts longer names to.
  if (std::string(c.nome) == "lunghi" && AlberoLinux::sotto_wine())
    GTEST_SKIP() << "wine cuts names of more than 255 bytes short";
  const auto& rifiutate = pf::sistema_windows() ? c.rifiutate_windows : c.rifiutate_linux;
  std::optional<std::pair<std::string, ManifestoLetto>> base;
  if (catena) base = base_di_una_catena();
  const fs::path p = archivio_di(std::string(c.nome) + ".tar.gz", c.voci, base);
  auto r = importa(p, catena);
  ASSERT_TRUE(r.ok()) << r.errore();
  std::map<std::string, std::string> attese;
  for (const auto& [rel, motivo] : rifiutate) attese.emplace("dati/app/" + rel, motivo);
  EXPECT_EQ(motivi(*r), attese);
  EXPECT_EQ(r->voci_rifiutate, rifiutate.size());
  EXPECT_EQ(r->file_estratti, c.voci.size() - rifiutate.size() + (catena ? 1 : 0));
  if (catena) {
    EXPECT_EQ(r->anelli.size(), 2u);
    EXPECT_EQ(leggi_testo(dest() / "app" / "base.txt"), "base");
  }
  // Every file restored holds its own bytes; no refused one stands in its place.
  std::vector<std::string> scritti;
  for (const auto& [rel, dati] : c.voci) {
    if (rifiutate.count(rel)) continue;
    fs::path f = dest() / "app";
    for (std::size_t i = 0; i <= rel.size();) {
      const std::size_t j = std::min(rel.find('/', i), rel.size());
      f /= pf::percorso_da_testo(rel.substr(i, j - i));
      i = j + 1;
    }
    auto letto = pf::leggi_file(f);
    ASSERT_TRUE(letto.ok()) << rel << ": " << letto.errore();
    EXPECT_EQ(*letto, dati) << rel;
  }
  nulla_fuori();
}

INSTANTIATE_TEST_SUITE_P(Casi, NomiAltroSistema,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 5), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(casi()[std::get<0>(info.param)].nome) +
                                  (std::get<1>(info.param) ? "_catena" : "");
                         });

// A chain: the incremental archive adds a name that differs from an
// unchanged one in letter case alone; then one renames a file in case alone.
class NomiAltroSistemaCatena : public NomiAltroSistema {
 protected:
  fs::path anello(const std::string& nome, ManifestoLetto m, CostruttoreTar t) {
    CostruttoreTar completo;
    completo.manifesto(testo_manifesto(m));
    completo.grezzi(t.senza_fine().tar());
    return archivio(nome, completo);
  }
  // A full archive "p.tar.gz" of one file, README.md, and the manifest of
  // an incremental archive on it, its index still empty.
  ManifestoLetto dopo_un_readme() {
    ManifestoLetto m0 = manifesto("t0");
    m0.indice.push_back({"dati/app/README.md", 3, 1700000000});
    anello("p.tar.gz", m0, CostruttoreTar().file("dati/app/README.md", "uno", 1700000000));
    ManifestoLetto m1 = manifesto("t1");
    m1.catena = CatenaLetta{"incrementale", "p.tar.gz", "t0", 1};
    return m1;
  }
  Risultato<import::EsitoImport> importa_catena(const fs::path& a) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return import::ripristina_catena(a, "", dest(), {}, muto, o);
  }
};

TEST_F(NomiAltroSistemaCatena, UnNomeNuovoNonScriveSuQuelloInvariato) {
  ManifestoLetto m1 = dopo_un_readme();
  // The new spelling comes first in the index: what is kept is still the
  // spelling first in byte order, the one the base wrote.
  m1.indice.push_back({"dati/app/Readme.md", 3, 1700000100});
  m1.indice.push_back({"dati/app/README.md", 3, 1700000000});
  const auto ultimo = anello("i.tar.gz", m1, CostruttoreTar().file("dati/app/Readme.md", "due", 1700000100));
  auto r = importa_catena(ultimo);
  ASSERT_TRUE(r.ok()) << r.errore();
  if (pf::nomi_senza_maiuscole()) {
    EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/README.md"}));
    EXPECT_EQ(leggi_testo(dest() / "app" / "README.md"), "uno");
    EXPECT_EQ(motivi(*r), (std::map<std::string, std::string>{{"dati/app/Readme.md", "maiuscole_in_conflitto"}}));
  } else {
    EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/README.md", "app/Readme.md"}));
    EXPECT_EQ(leggi_testo(dest() / "app" / "Readme.md"), "due");
    EXPECT_TRUE(r->rifiutate.empty());
  }
  nulla_fuori();
}

TEST_F(NomiAltroSistemaCatena, UnNomeCambiatoSoloNelleMaiuscoleNonVieneCancellato) {
  ManifestoLetto m1 = dopo_un_readme();
  m1.indice.push_back({"dati/app/Readme.md", 3, 1700000100});
  m1.eliminati = {"dati/app/README.md"};
  const auto ultimo = anello("i.tar.gz", m1, CostruttoreTar().file("dati/app/Readme.md", "due", 1700000100));
  auto r = importa_catena(ultimo);
  ASSERT_TRUE(r.ok()) << r.errore();
  // One file, the new content, whatever spelling the system kept for it.
  const auto c = contenuto(dest() / "app");
  ASSERT_EQ(c.size(), 1u);
  if (!pf::nomi_senza_maiuscole()) {
    EXPECT_EQ(c[0], "Readme.md");
  }
  EXPECT_EQ(leggi_testo(dest() / "app" / "Readme.md"), "due");
  EXPECT_TRUE(r->rifiutate.empty());
}

// A name that the file system refuses when the file takes it (a rule no
// check foresaw): that entry is refused on its own, the rest is restored.
TEST_F(NomiAltroSistema, UnNomeCheIlSistemaRifiutaNonFermaLImport) {
  const fs::path p = archivio_di("rifiuta.tar.gz", {{"a.txt", "a"}, {"strano.txt", "s"}, {"sub/strana/b.txt", "b"},
                                                     {"z.txt", "z"}});
  Guasti g;
  g.fallisce(Guasti::Op::rinomina, Guasti::percorso(dest() / "app" / "strano.txt"),
             "nome_non_ammesso: File name too long");
  g.fallisce(Guasti::Op::cartella, Guasti::percorso(dest() / "app" / "sub" / "strana"),
             "nome_non_ammesso: Invalid argument");
  g.attiva();
  auto r = importa(p);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(leggi_testo(dest() / "app" / "a.txt"), "a");
  EXPECT_EQ(leggi_testo(dest() / "app" / "z.txt"), "z");
  EXPECT_FALSE(fs::exists(dest() / "app" / "strano.txt"));
  EXPECT_FALSE(fs::exists(dest() / "app" / "sub" / "strana"));
  EXPECT_EQ(r->file_estratti, 2u);
  EXPECT_EQ(r->voci_rifiutate, 2u);
  const auto m = motivi(*r);
  EXPECT_EQ(m.size(), 2u);
  for (const auto& [nome, codice] : m) EXPECT_EQ(codice, "nome_non_ammesso") << nome;
  // No temporary file is left behind.
  for (const auto& f : contenuto(dest())) EXPECT_EQ(f.find(".parvex-"), std::string::npos) << f;
  nulla_fuori();
}

}  // namespace
}  // namespace parvex::test
