// A root's own name, from the export to the restore: one that another
// system cannot hold travels under a name every system holds, the restore
// writes a root's entries into that root's folder alone, and every name
// made from a root's name fits in a file system's 255 bytes.
#include "import/aiuti_import.h"

#include "comune/utf8.h"
#include "esporta/archivio.h"
#include "esporta/esporta.h"
#include "import/provvisori.h"
#include "registro/avanzamento.h"
#include "supporto/scambio.h"

namespace parvex::test {
namespace {

namespace pf = piattaforma;

class NomeDellaRadice : public ProvaImportGuasti {
 protected:
  Risultato<import::EsitoImport> importa_catena(const fs::path& a, const std::string& password) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return import::ripristina_catena(a, password, dest(), {}, muto, o);
  }
};

// An archive whose root's slug holds a backslash (as exports wrote one for a
// Linux folder named a\b) has its entries under two pieces of that name:
// none of them is written into another folder, with or without
// replacement, and another project's file at that path keeps its content.
TEST_F(NomeDellaRadice, VociDiUnaRadiceSoloNellaSuaCartella) {
  ManifestoLetto m = manifesto();
  m.radici = {RadiceLetta{"a\\b", "/home/me/a\\b", std::nullopt, {}}, RadiceLetta{"c", "/home/me/c", std::nullopt, {}}};
  const fs::path a = archivio("barra.tar.gz", CostruttoreTar()
                                                  .manifesto(testo_manifesto(m))
                                                  .file("dati/a\\b/x.txt", "della radice a\\b")
                                                  .file("dati/a/b/y.txt", "nessuna radice")
                                                  .file("dati/c/z.txt", "della radice c"));
  for (const bool sostituisci : {false, true}) {
    fs::remove_all(dest());
    scrivi_testo(dest() / "a/b/x.txt", "di un altro progetto");
    auto e = importa(a, "", {.sostituisci = sostituisci});
    ASSERT_TRUE(e.ok()) << e.errore();
    EXPECT_EQ(leggi_testo(dest() / "a/b/x.txt"), "di un altro progetto") << sostituisci;
    EXPECT_FALSE(fs::exists(dest() / "a/b/y.txt")) << sostituisci;
    EXPECT_EQ(leggi_testo(dest() / "c/z.txt"), "della radice c");
    EXPECT_EQ(e->file_estratti, 1u);
    EXPECT_EQ(e->voci_rifiutate, 2u);
    nulla_fuori();
  }
}

// The names an export gives the roots, as the restore makes their folders
// on any system: a backslash, the characters Windows refuses, a dot or a
// blank at the end and a device name are spelled with "-"; other names
// stay as they are.
TEST_F(NomeDellaRadice, SlugCheOgniSistemaTiene) {
  if (pf::sistema_windows()) GTEST_SKIP() << "these folder names cannot be made on Windows";
  struct Caso {
    std::string nome, slug;
  };
  const std::vector<Caso> casi = {
      {"a\\b", "a-b"}, {"x:y", "x-y"}, {"fine.", "fine-"}, {"con", "con-"}, {"que?", "que-"},
      {"normale", "normale"}, {"perché", "perché"}, {"\u6f22\u5b57", "\u6f22\u5b57"},
  };
  OpzioniEsporta o;
  o.destinazione = archivi();
  o.modo = ModoEsporta::completo;
  o.data_ora = "2026-03-05_09-07";
  o.lingua = "it";
  for (const auto& c : casi) {
    const fs::path sorgente = radice() / "sorgenti" / pf::percorso_da_testo(c.nome);
    scrivi_testo(sorgente / "f.txt", c.nome);
    analisi::RadiceAnalizzata r;
    r.radice = pf::testo_percorso(sorgente);
    r.esiste = true;
    auto fatto = crea_archivio({r}, {}, o);
    ASSERT_TRUE(fatto.ok()) << c.nome << ": " << fatto.errore();
    fs::remove_all(dest());
    scrivi_testo(dest() / "a/b/f.txt", "di un altro progetto");
    auto e = importa(pf::percorso_da_testo(fatto->archivio), "");
    ASSERT_TRUE(e.ok()) << c.nome << ": " << e.errore();
    EXPECT_EQ(e->radici_ripristinate, std::vector<std::string>{pf::testo_percorso(dest() / pf::percorso_da_testo(c.slug))});
    EXPECT_EQ(leggi_testo(dest() / pf::percorso_da_testo(c.slug) / "f.txt"), c.nome);
    EXPECT_EQ(leggi_testo(dest() / "a/b/f.txt"), "di un altro progetto") << c.nome;
    fs::remove(pf::percorso_da_testo(fatto->archivio));
    fs::remove(pf::percorso_da_testo(fatto->guida));
  }
}

// A root whose folder in the destination is a link (the user keeps the
// project elsewhere): nothing is written through a link, so the import,
// of one archive or of a chain, fails naming the root before anything is
// placed, and what the link leads to is as it was. With replacement the
// link itself gives way to the restored folder; what it led to stays.
TEST_F(NomeDellaRadice, RadiceCheEUnCollegamento) {
  if (!collegamenti_possibili(radice() / "prova_collegamenti")) GTEST_SKIP() << "no folder links can be made here";
  ManifestoLetto m = manifesto();
  m.radici.push_back(RadiceLetta{"altra", "C:\\dev\\altra", std::nullopt, {}});
  const fs::path a = archivio("app.tar.gz", CostruttoreTar()
                                                .manifesto(testo_manifesto(m))
                                                .file("dati/app/x.txt", "nuovo")
                                                .file("dati/altra/y.txt", "y"));
  for (const bool catena : {false, true}) {
    fs::remove_all(dest());
    scrivi_testo(radice() / "altrove/x.txt", "del progetto altrove");
    fs::create_directories(dest());
    ASSERT_TRUE(pf::crea_collegamento_cartella(dest() / "app", radice() / "altrove").ok());
    auto e = catena ? importa_catena(a, "") : importa(a, "");
    ASSERT_FALSE(e.ok()) << catena;
    EXPECT_EQ(e.errore(), "radice_collegamento: " + pf::testo_percorso(dest() / "app")) << catena;
    EXPECT_EQ(leggi_testo(radice() / "altrove/x.txt"), "del progetto altrove");
    EXPECT_FALSE(fs::exists(dest() / "altra")) << "nothing of the other roots is placed";
  }
  auto s = importa(a, "", {.sostituisci = true});
  ASSERT_TRUE(s.ok()) << s.errore();
  EXPECT_EQ(leggi_testo(dest() / "app/x.txt"), "nuovo");
  EXPECT_FALSE(pf::attributi(dest() / "app")->collegamento);
  EXPECT_EQ(leggi_testo(radice() / "altrove/x.txt"), "del progetto altrove");
  fs::remove_all(radice() / "altrove");
}

// A root whose name is long in bytes (80 CJK characters, 240 bytes) is
// replaced as any other, again and again: the name it is moved aside under
// fits in 255 bytes, as every such name does.
TEST_F(NomeDellaRadice, NomeLungoInByteSostituito) {
  std::string lungo;
  for (int i = 0; i < 80; ++i) lungo += "\u6f22";
  ASSERT_EQ(lungo.size(), 240u);
  ManifestoLetto m = manifesto();
  m.radici = {RadiceLetta{lungo, "/home/me/" + lungo, std::nullopt, {}}};
  const fs::path a =
      archivio("lungo.tar.gz", CostruttoreTar().manifesto(testo_manifesto(m)).file("dati/" + lungo + "/x.txt", "nuovo"));
  scrivi_testo(dest() / pf::percorso_da_testo(lungo) / "vecchio.txt", "vecchio");
  for (int volta = 0; volta < 2; ++volta) {
    auto e = importa(a, "", {.sostituisci = true});
    ASSERT_TRUE(e.ok()) << volta << ": " << e.errore();
    EXPECT_EQ(leggi_testo(dest() / pf::percorso_da_testo(lungo) / "x.txt"), "nuovo");
    EXPECT_FALSE(fs::exists(dest() / pf::percorso_da_testo(lungo) / "vecchio.txt"));
    EXPECT_TRUE(e->cartelle_vecchie.empty()) << e->cartelle_vecchie[0];
  }
  for (const std::string& slug : {lungo, std::string(255, 'a'), lungo + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}) {
    const std::string n = import::Sostituzione::nome_vecchia(slug, ~std::uint64_t{0});
    EXPECT_LE(n.size(), 255u) << slug;
    EXPECT_TRUE(import::Sostituzione::e_nome_vecchia(n)) << n;
    EXPECT_TRUE(utf8_valido(n)) << n;
  }
}

// A root whose name text cannot spell (bytes that are not UTF-8, on Linux)
// is refused for what it is before anything is written, not taken for a
// root that is not there.
TEST_F(NomeDellaRadice, NomeNonUtf8Rifiutato) {
  if (pf::sistema_windows()) GTEST_SKIP() << "Windows names are UTF-16";
  const fs::path sorgente = radice() / pf::percorso_da_testo("r\xff");
  scrivi_testo(sorgente / "f.txt", "x");
  ArgomentiEsporta argomenti;
  argomenti.radici = {pf::testo_percorso(radice()) + "/r\xff"};
  argomenti.destinazione = pf::testo_percorso(archivi());
  argomenti.modo = ModoEsporta::completo;
  auto e = esporta(argomenti);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.errore(), "radice_nome_non_valido: " + pf::testo_percorso(sorgente));
  EXPECT_TRUE(contenuto(archivi()).empty());
}

}  // namespace
}  // namespace parvex::test
