// The plan of an archive, made without writing a file: the folders' names in
// the archive, the manifest whole and the files of the data pass.

#include <gtest/gtest.h>

#include <set>

#include "esporta/archivio.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"
#include "supporto/guasti.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using analisi::Categoria;
using analisi::RadiceAnalizzata;
using test::Guasti;
using test::scrivi;

RadiceAnalizzata radice(const fs::path& p) {
  RadiceAnalizzata r;
  r.radice = pf::testo_percorso(p);
  r.esiste = fs::is_directory(p);
  return r;
}

// Everything below `cartella`, to tell that nothing was written.
std::set<fs::path> albero(const fs::path& cartella) {
  std::set<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(cartella)) out.insert(e.path());
  return out;
}

std::vector<std::string> nomi_indice(const Manifesto& m) {
  std::vector<std::string> out;
  for (const auto& v : m.indice) out.emplace_back(v.percorso);
  return out;
}

std::vector<std::string> nomi_coperti(const PianoArchivio& p) {
  std::vector<std::string> out;
  for (const auto& f : p.coperti) out.push_back(f.nome());
  return out;
}

class Piano : public ::testing::Test {
 protected:
  void SetUp() override {
    o_.destinazione = t_.percorso() / "uscita";
    o_.data_ora = "2026-03-05_09-07";
    o_.lingua = "it";
  }
  test::CartellaTemporanea t_;
  OpzioniEsporta o_;
  ContestoAvanzamento av_ = avanzamento_muto();
};

// Two roots and an external folder of one last name, a memory folder shared
// by two roots, a secret left out, the archive's own file in a root: the
// plan names every folder once and lists the files it would write, in
// archive order, with the manifest that describes them.
TEST_F(Piano, NomiEManifestoSenzaScrivereNulla) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  scrivi(app / ".env", "SEGRETO=1");
  scrivi(app / "archivio.age", "in scrittura");
  const fs::path app2 = t_.percorso() / "altro" / "app";
  scrivi(app2 / "b.txt", "b");
  const fs::path mem = t_.percorso() / "memoria";
  scrivi(mem / "m.md", "ricordo");
  const fs::path ext = t_.percorso() / "esterno" / "app";
  scrivi(ext / "cfg.toml", "x=1");
  RadiceAnalizzata r = radice(app);
  r.da_portare = {{".env", 9, Categoria::Segreti, true}};
  r.memoria = analisi::MemoriaAssistente{pf::testo_percorso(mem), "C--app", "", 1, 7};
  r.programmi_richiesti = {"Rustlang.Rustup"};
  r.junction = {{"web\\lib", "C:\\lib", false}};
  r.git.remote = "https://example.org/app.git";
  RadiceAnalizzata r2 = radice(app2);
  r2.memoria = r.memoria;
  r2.programmi_richiesti = {"Rustlang.Rustup", "Git.Git"};
  o_.modo = ModoEsporta::intelligente;
  o_.password = "pw";
  o_.includi_segreti = false;
  const auto prima = albero(t_.percorso());

  auto piano = pianifica_archivio({r, r2}, {ext}, o_, av_, {app / "archivio.age"});
  ASSERT_TRUE(piano.ok()) << piano.errore();

  EXPECT_EQ(albero(t_.percorso()), prima) << "a plan writes nothing";
  const Manifesto& m = piano->manifesto;
  EXPECT_EQ(m.modo, "intelligente");
  EXPECT_EQ(m.versione, 1u);
  EXPECT_EQ(m.creato, "2026-03-05_09-07");
  EXPECT_EQ(m.opzioni, (Opzioni{false, true, true, true, false}));
  ASSERT_EQ(m.radici.size(), 2u);
  EXPECT_EQ(m.radici[0], (Radice{"app", pf::testo_percorso(app), "https://example.org/app.git",
                                 {{"web/lib", "C:\\lib", false}}}));
  EXPECT_EQ(m.radici[1].slug, "app-2");
  EXPECT_EQ(m.memoria, (std::vector<CoppiaTesti>{{"C--app", pf::testo_percorso(mem)}}));
  EXPECT_EQ(m.percorsi_esterni, (std::vector<CoppiaTesti>{{"app-3", pf::testo_percorso(ext)}}));
  EXPECT_EQ(m.programmi, (std::vector<std::string>{"Rustlang.Rustup", "Git.Git"}));
  EXPECT_FALSE(m.catena.has_value());
  EXPECT_TRUE(m.eliminati.empty());
  const std::vector<std::string> attesi{"dati/app/a.txt", "dati/app-2/b.txt", "memoria/C--app/m.md",
                                        "esterni/app-3/cfg.toml"};
  EXPECT_EQ(nomi_indice(m), attesi);
  EXPECT_EQ(nomi_coperti(*piano), attesi);
  EXPECT_EQ(piano->lasciati_fuori, 0u);
  EXPECT_EQ(av_.saltati_per_flag, 1u) << ".env";
}

// Against a base: what the base had and the walk did not find is deleted,
// a file that is there but does not open is not written and keeps the base's row, a
// file equal to the base's entry is in the index but not written again, and
// the manifest links to the base.
TEST_F(Piano, ControUnaBaseEliminatiECatena) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "uguale.txt", "u");
  scrivi(app / "nuovo.txt", "nn");
  scrivi(app / "chiuso.txt", "c");
  ASSERT_TRUE(pf::imposta_modificato(app / "uguale.txt", 1600000000).ok());
  BaseCatena base{"app_2026-03-01_10-00.tar.gz", "2026-03-01_10-00",
                  {{"dati/app/uguale.txt", {1, 1600000000}},
                   {"dati/app/chiuso.txt", {1, 5}},
                   {"dati/app/via.txt", {3, 5}}},
                  2,
                  {"p.tar.gz", "i1.tar.gz", "app_2026-03-01_10-00.tar.gz"},
                  {},
                  {}};
  o_.modo = ModoEsporta::incrementale;
  o_.base = &base;
  Guasti g;
  g.fallisce(Guasti::Op::apri, Guasti::percorso(app / "chiuso.txt"), "file_non_apribile: Permission denied");
  g.attiva();

  auto piano = pianifica_archivio({radice(app)}, {}, o_, av_);
  ASSERT_TRUE(piano.ok()) << piano.errore();

  const Manifesto& m = piano->manifesto;
  EXPECT_EQ(m.modo, "incrementale");
  EXPECT_EQ(m.catena, (Catena{"incrementale", "app_2026-03-01_10-00.tar.gz", "2026-03-01_10-00", 3,
                              {"p.tar.gz", "i1.tar.gz", "app_2026-03-01_10-00.tar.gz"}}));
  EXPECT_EQ(m.eliminati, (TestiContigui{"dati/app/via.txt"}));
  std::vector<std::string> indice = nomi_indice(m);
  std::sort(indice.begin(), indice.end());
  EXPECT_EQ(indice, (std::vector<std::string>{"dati/app/chiuso.txt", "dati/app/nuovo.txt", "dati/app/uguale.txt"}));
  // The file that does not open keeps the base's row, not one of its
  // current state: the next link carries it, or records it as deleted.
  for (const auto& v : m.indice)
    if (v.percorso == "dati/app/chiuso.txt") {
      EXPECT_EQ(v, (VoceIndice{"dati/app/chiuso.txt", 1, 5}));
    }
  EXPECT_EQ(piano->lasciati_fuori, 1u) << "chiuso.txt";
  ASSERT_EQ(piano->coperti.size(), 2u);
  for (const auto& f : piano->coperti) EXPECT_EQ(f.invariato, f.nome() == "dati/app/uguale.txt") << f.nome();
}

// Against a base, only what this export covers can be gone: a root it does
// not export, a build cache it leaves out, a category its switches leave
// out, a memory folder or an external folder it does not write keep the
// base's files; so does a root that keeps the name the base gave it
// though the last names of the roots would now name them otherwise.
TEST_F(Piano, ControUnaBaseSoloCioCheCopre) {
  const fs::path app = t_.percorso() / "a" / "app", app2 = t_.percorso() / "b" / "app", app3 = t_.percorso() / "c" / "app";
  scrivi(app / "resta.txt", "r");
  scrivi(app3 / "c.txt", "c");
  fs::create_directories(t_.percorso() / "e");
  scrivi(app2 / "b.txt", "b");
  const BaseCatena base{"p.tar.gz", "2026-03-01_10-00",
                        {{"dati/app/resta.txt", {1, 5}},
                         {"dati/app/via.txt", {1, 5}},
                         {"dati/app/.env", {1, 5}},
                         {"dati/app/node_modules/x.js", {1, 5}},
                         {"dati/app/sub/target/debug/y", {1, 5}},
                         {"dati/app-2/b.txt", {1, 5}},
                         {"dati/app-2/via2.txt", {1, 5}},
                         {"dati/web/w.txt", {1, 5}},
                         {"memoria/k/m.md", {1, 5}},
                         {"esterni/e/z.txt", {1, 5}}},
                        0,
                        {},
                        {{"web", "C:\\web"}, {"app", pf::testo_percorso(app)}, {"app-2", pf::testo_percorso(app2)}},
                        {{"e", pf::testo_percorso(t_.percorso() / "e")}}};
  const struct {
    const char* nome;
    ModoEsporta modo;
    bool con_cache, segreti;
    std::vector<fs::path> radici;
    std::vector<std::string> eliminati;
    std::string slug;  // of the last root
  } casi[] = {
      {"senza cache, solo la seconda radice", ModoEsporta::completo, false, true, {app2}, {"dati/app-2/via2.txt"},
       "app-2"},
      {"senza cache", ModoEsporta::completo, false, true, {app, app2},
       {"dati/app-2/via2.txt", "dati/app/.env", "dati/app/via.txt"}, "app-2"},
      {"con la cache", ModoEsporta::completo, true, true, {app},
       {"dati/app/.env", "dati/app/node_modules/x.js", "dati/app/sub/target/debug/y", "dati/app/via.txt"}, "app"},
      // The smart mode writes the external folder: what it no longer holds is gone.
      {"intelligente senza segreti", ModoEsporta::intelligente, true, false, {app},
       {"dati/app/via.txt", "esterni/e/z.txt"}, "app"},
      // Another folder of the same last name takes none of the base's names.
      {"un'altra radice con lo stesso nome", ModoEsporta::completo, false, true, {app3}, {}, "app-3"},
      {"la stessa radice con la barra in fondo", ModoEsporta::completo, false, true,
       {pf::percorso_da_testo(pf::testo_percorso(app) + "/")}, {"dati/app/.env", "dati/app/via.txt"}, "app"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    o_.modo = c.modo;
    o_.password = "segreta";
    o_.con_cache = c.con_cache;
    o_.includi_segreti = c.segreti;
    o_.base = &base;
    std::vector<RadiceAnalizzata> radici;
    for (const auto& p : c.radici) radici.push_back(radice(p));
    radici[0].da_portare = {{".env", 1, Categoria::Segreti, true}};
    auto piano = pianifica_archivio(radici, {t_.percorso() / "e"}, o_, av_);
    ASSERT_TRUE(piano.ok()) << piano.errore();
    const Manifesto& m = piano->manifesto;
    std::vector<std::string> eliminati(m.eliminati.begin(), m.eliminati.end());
    EXPECT_EQ(eliminati, c.eliminati);
    EXPECT_EQ(m.opzioni.includi_cache, std::optional<bool>(c.modo != ModoEsporta::intelligente && c.con_cache));
    // Each root under the name the base gave it.
    EXPECT_EQ(m.radici.back().slug, c.slug);
  }
}

// The refusals come before anything is read or written.
TEST_F(Piano, RifiutiPrimaDelCammino) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  BaseCatena incrementale;
  incrementale.progressivo = 1;
  const struct {
    ModoEsporta modo;
    const char* password;
    const BaseCatena* base;
    const char* errore;
  } casi[] = {
      {ModoEsporta::intelligente, " ", nullptr, "password_obbligatoria"},
      {ModoEsporta::incrementale, "pw", nullptr, "riferimento_mancante"},
      {ModoEsporta::differenziale, "pw", &incrementale, "base_non_e_un_pieno"},
  };
  for (const auto& c : casi) {
    o_.modo = c.modo;
    o_.password = c.password;
    o_.base = c.base;
    Guasti g;  // counts the openings
    g.attiva();
    auto piano = pianifica_archivio({radice(app)}, {}, o_, av_);
    ASSERT_FALSE(piano.ok()) << c.errore;
    EXPECT_EQ(piano.errore(), c.errore);
    EXPECT_EQ(g.aperture(app / "a.txt"), 0u) << c.errore;
    EXPECT_FALSE(fs::exists(o_.destinazione)) << c.errore;
  }
}

}  // namespace
// The id follows the whole manifest: the same one gives the same id, and any
// one change, in the head, an index row's name (at any byte of its last
// word, or by bytes moved between two names), size or time, a row more, or
// a deletion, gives another.
TEST(IdArchivio, OgniCampoERigaContano) {
  Manifesto base;
  base.creato = "2026-12-18T08:00:00Z";
  base.indice.push_back({"dati/a/uno.txt", 10, 1000});
  base.indice.push_back({"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000});
  base.eliminati.push_back("dati/a/vecchio");
  const std::string id = id_archivio(base);
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id_archivio(base), id);

  auto con_indice = [&](std::vector<VoceIndice> righe) {
    Manifesto m = base;
    m.indice.clear();
    for (const auto& r : righe) m.indice.push_back(r);
    return m;
  };
  std::vector<std::pair<std::string, Manifesto>> casi;
  {
    Manifesto m = base;
    m.creato = "2026-12-18T08:01:00Z";
    casi.emplace_back("creato", m);
  }
  casi.emplace_back("ultimo byte di un nome",
                    con_indice({{"dati/a/uno.txu", 10, 1000}, {"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000}}));
  casi.emplace_back("un byte in meno",
                    con_indice({{"dati/a/uno.tx", 10, 1000}, {"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000}}));
  casi.emplace_back("un byte nullo in più",
                    con_indice({{std::string("dati/a/uno.txt\0", 15), 10, 1000},
                                {"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000}}));
  casi.emplace_back("byte spostati tra due nomi",
                    con_indice({{"dati/a/uno.txtd", 10, 1000}, {"ati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000}}));
  casi.emplace_back("dimensione", con_indice({{"dati/a/uno.txt", 11, 1000},
                                              {"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000}}));
  casi.emplace_back("ora", con_indice({{"dati/a/uno.txt", 10, 1000},
                                       {"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2001}}));
  casi.emplace_back("righe scambiate", con_indice({{"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000},
                                                   {"dati/a/uno.txt", 10, 1000}}));
  casi.emplace_back("una riga in più", con_indice({{"dati/a/uno.txt", 10, 1000},
                                                   {"dati/a/cartella/due-con-un-nome-lungo.txt", 20, 2000},
                                                   {"dati/a/tre", 0, 0}}));
  {
    Manifesto m = base;
    m.eliminati.clear();
    m.eliminati.push_back("dati/a/vecchiO");
    casi.emplace_back("eliminato", m);
  }
  std::set<std::string> visti{id};
  for (const auto& [cosa, m] : casi) {
    const std::string altro = id_archivio(m);
    EXPECT_NE(altro, id) << cosa;
    EXPECT_TRUE(visti.insert(altro).second) << cosa << ": the same id as another case";
  }
}

}  // namespace parvex
