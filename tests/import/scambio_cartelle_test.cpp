// A folder that the import has made, swapped for a link (or for another
// folder) while the import runs: the files already on their way go where
// the folder went, never where the name now leads; an entry that reaches
// the folder by its name afterwards finds the link and is refused like any
// link on its way.

#include <gtest/gtest.h>

#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "supporto/scambio.h"

namespace parvex::test {
namespace {

using Op = piattaforma::OperazioneFile;

class ScambioImport : public ProvaImport {
 protected:
  Risultato<import::EsitoImport> importa(const fs::path& a) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    auto muto = avanzamento_muto();
    return import::ripristina_archivio(a, "", dest(), {}, muto, o);
  }
  static std::string t(const fs::path& p) { return piattaforma::testo_percorso(p); }
};

TEST_F(ScambioImport, UnaCartellaScambiataNonDeviaLeScritture) {
  const bool collegamenti = collegamenti_possibili(radice() / "prova_collegamenti");
  const bool rinomina_spostata = rinomina_in_cartella_spostata(radice() / "prova_rinomina");
  ManifestoLetto m = manifesto();
  const auto a = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("dati/app/sub/a.txt", "a")
                                          .file("dati/app/sub/b.txt", "b")
                                          .file("dati/app/altra/c.txt", "c")
                                          .file("dati/app/sub/d.txt", "d")
                                          .file("dati/app/sub/giu/e.txt", "e"));
  for (const Sostituto s : {Sostituto::collegamento, Sostituto::cartella}) {
    SCOPED_TRACE(nome_sostituto(s));
    if (s == Sostituto::collegamento && !collegamenti) continue;  // no folder links here (wine)
    fs::remove_all(dest());
    const fs::path altrove = radice() / "altrove";
    fs::remove_all(altrove);
    fs::create_directories(altrove);
    scrivi_testo(altrove / "f.txt", "da non toccare");
    const fs::path sub = dest() / "app" / "sub";
    Risultato<import::EsitoImport> r = errore("non_eseguito");
    {
      // Once the extraction opens the next folder, or at the first file
      // written in app/sub, whichever comes first: a, b (and c) are on their
      // way then; d and e come after.
      ScambioAlMomento scambio(sub, altrove, s, [&](Op op, const fs::path& p) {
        return (op == Op::cartella && p == dest() / "app" / "altra") || (op == Op::apri && p.parent_path() == sub);
      });
      r = importa(a);
      ASSERT_TRUE(scambio.fatto());
    }
    const fs::path via = accanto(sub);
    if (s == Sostituto::collegamento) {
      EXPECT_EQ(contenuto(altrove), std::vector<std::string>{"f.txt"}) << "written through the swapped link";
      EXPECT_EQ(leggi_testo(altrove / "f.txt"), "da non toccare");
      ASSERT_TRUE(r.ok()) << r.errore();
      EXPECT_EQ(leggi_testo(via / "a.txt"), "a");
      EXPECT_EQ(leggi_testo(via / "b.txt"), "b");
      EXPECT_EQ(leggi_testo(dest() / "app" / "altra" / "c.txt"), "c");
      EXPECT_EQ(r->file_estratti, 3u);
      EXPECT_EQ(r->voci_rifiutate, 2u);
      EXPECT_EQ(r->rifiutate, (std::vector<std::string>{"dati/app/sub/d.txt: collegamento_nel_percorso",
                                                        "dati/app/sub/giu/e.txt: collegamento_nel_percorso"}));
    } else {
      // The other folder now stands at the name: what comes later goes
      // there, what was on its way before never does.
      EXPECT_FALSE(fs::exists(sub / "a.txt"));
      EXPECT_FALSE(fs::exists(sub / "b.txt"));
      if (rinomina_spostata) {
        ASSERT_TRUE(r.ok()) << r.errore();
        EXPECT_EQ(leggi_testo(via / "a.txt"), "a");
        EXPECT_EQ(leggi_testo(via / "b.txt"), "b");
        EXPECT_EQ(leggi_testo(sub / "d.txt"), "d");
        EXPECT_EQ(leggi_testo(sub / "giu" / "e.txt"), "e");
        EXPECT_EQ(r->file_estratti, 5u);
        EXPECT_EQ(r->voci_rifiutate, 0u);
      } else {
        // Wine: the file is made in the moved folder, its rename fails.
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.errore().rfind("estrazione_fallita: " + t(sub / "a.txt"), 0) == 0 ||
                    r.errore().rfind("estrazione_fallita: " + t(sub / "b.txt"), 0) == 0)
            << r.errore();
      }
    }
  }
}

// The replaced root, moved aside once the new one is whole, is emptied
// through the handles of its folders: one swapped for a link (or for
// another folder) while it is being emptied sends no removal where the name
// now leads. The new root stands all the same; what could not be removed
// stays aside, under the name it was moved to.
TEST_F(ScambioImport, UnaCartellaScambiataNonDeviaLaSostituzione) {
  const bool collegamenti = collegamenti_possibili(radice() / "prova_collegamenti");
  const bool rimozione_spostata = rimozione_in_cartella_spostata(radice() / "prova_rimozione");
  const auto a = archivio("a.tar.gz", CostruttoreTar().manifesto(testo_manifesto(manifesto())).file("dati/app/n.txt", "n"));
  const fs::path altrove = radice() / "altrove";
  // The same names on both sides, so that a removal by path would reach
  // the other folder's files.
  const std::vector<std::string> nomi = {"f.txt", "giu/x.txt", "su/y.txt"};
  for (const Sostituto s : {Sostituto::collegamento, Sostituto::cartella}) {
    SCOPED_TRACE(nome_sostituto(s));
    if (s == Sostituto::collegamento && !collegamenti) continue;  // no folder links here (wine)
    fs::remove_all(dest());
    fs::remove_all(altrove);
    for (const auto& n : nomi) {
      scrivi_testo(dest() / "app" / "sub" / n, "vecchio");
      scrivi_testo(altrove / n, "da non toccare");
    }
    Risultato<import::EsitoImport> r = errore("non_eseguito");
    fs::path sub;
    {
      // As the first folder below the old root's "sub" is opened to be
      // emptied: sub's other entries are still to be removed then.
      auto vecchia_sub = [](const fs::path& p) {
        const fs::path c = p.parent_path();
        return c.filename() == "sub" && t(c.parent_path().filename()).rfind("app.parvex-vecchia-", 0) == 0;
      };
      ScambioAlMomento scambio([](const fs::path& p) { return p.parent_path(); }, altrove, s,
                               [&](Op op, const fs::path& p) { return op == Op::cartella && vecchia_sub(p); });
      import::OpzioniImport o;
      o.programma_installato = [](const std::string&) { return true; };
      auto muto = avanzamento_muto();
      r = import::ripristina_archivio(a, "", dest(), {.sostituisci = true}, muto, o);
      ASSERT_TRUE(scambio.fatto());
      sub = scambio.cartella();
    }
    const fs::path ora_li = s == Sostituto::collegamento ? altrove : sub;
    EXPECT_EQ(contenuto(ora_li), (std::vector<std::string>{"f.txt", "giu", "giu/x.txt", "su", "su/y.txt"}))
        << "removed where the name now leads";
    for (const auto& n : nomi) EXPECT_EQ(leggi_testo(ora_li / n), "da non toccare") << n;
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(contenuto(dest() / "app"), std::vector<std::string>{"n.txt"});
    // What the old folder held went with it, wherever it went (wine cannot
    // remove in a moved folder: it keeps its files).
    if (rimozione_spostata) {
      EXPECT_TRUE(contenuto(accanto(sub)).empty());
    }
    // The old root stays aside, under the name it was moved to.
    EXPECT_TRUE(fs::is_directory(sub.parent_path()));
  }
}

}  // namespace
}  // namespace parvex::test
