// Links already on disk and junctions recorded in archives: symbolic links
// stand in for junctions on this system.

#include <gtest/gtest.h>

#include "import/aiuti_import.h"
#include "import/ripristino.h"

namespace parvex::test {
namespace {

// Fixture for imports that meet links. It keeps a folder outside the destination holding one known
// file; a test points links at that folder, runs an import and ends with fuori_intatto, so a write
// or deletion that follows a link shows up there.
class CollegamentiImport : public ProvaImport {
 protected:
  void SetUp() override {
    ProvaImport::SetUp();
    fuori_ = radice() / "fuori";
    fs::create_directories(fuori_);
    scrivi_testo(fuori_ / "f.txt", "da non toccare");
  }
  // Imports a single archive with no password into dest(). Both switches are off by default, so a
  // test turns on only what it is about.
  Risultato<import::EsitoImport> importa(const fs::path& a, bool memoria = false, bool sostituisci = false) {
    import::OpzioniImport o;
    // Answers yes for any program name, so the result does not depend on what the machine running
    // the test has installed.
    o.programma_installato = [](const std::string&) { return true; };
    auto muto = avanzamento_muto();
    return import::ripristina_archivio(a, "", dest(), {.ripristina_memoria = memoria, .sostituisci = sostituisci}, muto,
                                       o);
  }
  // Takes the last archive of a chain, not the first: the full archive is reached through the
  // catena record in that archive's manifest, which names a file in the same folder.
  Risultato<import::EsitoImport> importa_catena(const fs::path& a, bool sostituisci = false) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    auto muto = avanzamento_muto();
    return import::ripristina_catena(a, "", dest(), {.sostituisci = sostituisci}, muto, o);
  }
  // The exact list catches a file added to or removed from the folder, and the text catches one
  // overwritten in place. Both are needed, as an overwrite through a link leaves the names
  // unchanged.
  void fuori_intatto() {
    EXPECT_EQ(contenuto(fuori_), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(leggi_testo(fuori_ / "f.txt"), "da non toccare");
  }
  // Gives a path as the text used in the import's messages, so expected strings are built from
  // paths and not typed by hand.
  static std::string t(const fs::path& p) { return piattaforma::testo_percorso(p); }

  fs::path fuori_;
};

// Places links at three spots: a folder inside a root, a file's own name, and a project folder of
// the memory. Entries that would pass through any of them must be refused one by one while the
// rest of the archive is still extracted.
TEST_F(CollegamentiImport, UnCollegamentoNellaDestinazioneNonDeviaLeScritture) {
  fs::create_directories(dest() / "app");
  fs::create_directory_symlink(fuori_, dest() / "app" / "lnk");
  fs::create_directories(memoria());
  fs::create_directory_symlink(fuori_, memoria() / "proj");
  // A link at the file's own name, to a file outside.
  fs::create_symlink(fuori_ / "f.txt", dest() / "app" / "file_lnk");
  // (A root whose own folder is a link fails the import: NomeDellaRadice.)
  ManifestoLetto m = manifesto();
  // Type '5' is a directory in tar, so making a folder behind the link is tried as well as writing
  // files. The good entry comes last, which proves that five refusals do not stop the extraction.
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("dati/app/file_lnk", "sovrascritto")
                                          .file("dati/app/lnk/f.txt", "sovrascritto")
                                          .file("dati/app/lnk/nuovo.txt", "nuovo")
                                          .voce("dati/app/lnk/cartella", '5')
                                          .file("memoria/proj/h.md", "h")
                                          .file("dati/app/ok.txt", "ok"));
  // Memory restoring is switched on here so that memoria/proj/h.md is tried against the link in
  // the memory folder.
  auto r = importa(p, true);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->file_estratti, 1u);
  EXPECT_EQ(r->voci_rifiutate, 5u);
  // Named in the archive's order, whichever step refused them.
  std::vector<std::string> attese;
  for (const char* n : {"dati/app/file_lnk", "dati/app/lnk/f.txt", "dati/app/lnk/nuovo.txt", "dati/app/lnk/cartella",
                        "memoria/proj/h.md"})
    attese.push_back(std::string(n) + ": collegamento_nel_percorso");
  EXPECT_EQ(r->rifiutate, attese);
  // A refused entry must not swap the link for a regular file either.
  EXPECT_TRUE(fs::is_symlink(dest() / "app" / "file_lnk"));
  fuori_intatto();
}

// Replacing has to delete the old roots, links included, by removing each link itself and never
// the content it leads to. The links sit at three depths: nested in a root, directly in a root,
// and as the root's own folder.
TEST_F(CollegamentiImport, SostituisciRimuoveICollegamentiSenzaSeguirli) {
  fs::create_directories(dest() / "app" / "sotto");
  fs::create_directory_symlink(fuori_, dest() / "app" / "sotto" / "lnk");
  fs::create_symlink(fuori_ / "f.txt", dest() / "app" / "file_lnk");
  fs::create_directory_symlink(fuori_, dest() / "altra");
  ManifestoLetto m = manifesto();
  // Recording altra as a root makes its link subject to replacement. The archive holds no file for
  // it, so afterwards nothing by that name is expected in the destination.
  m.radici.push_back(RadiceLetta{"altra", "C:\\altra", std::nullopt, {}});
  const auto p = archivio("a.tar.gz", CostruttoreTar().manifesto(testo_manifesto(m)).file("dati/app/n.txt", "n"));
  auto r = importa(p, false, true);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/n.txt"}));
  fuori_intatto();
}

// The second archive of a chain runs over a destination where the first has just made a link, so
// links created during the import need the same care as those found before it.
TEST_F(CollegamentiImport, GliEliminatiDiUnaCatenaNonSeguonoCollegamenti) {
  ManifestoLetto m0 = manifesto("t0");
  m0.radici[0].junction = {JunctionLetta{"lib", t(fuori_), false}};
  scrivi_archivio(archivi() / "p.tar.gz",
                  CostruttoreTar().manifesto(testo_manifesto(m0)).file("dati/app/a.txt", "a").tar());
  ManifestoLetto m1 = manifesto("t1");
  m1.radici[0].junction = m0.radici[0].junction;
  // Names the full archive by its file name and by t0, the same text m0 was built with.
  m1.catena = CatenaLetta{"differenziale", "p.tar.gz", "t0", 1};
  // Lists a file behind the link and then the link itself. The checks below want f.txt still in
  // fuori_ and lib still a link.
  m1.eliminati = {"dati/app/lib/f.txt", "dati/app/lib"};
  // The junction the full archive recreated must not let the next link
  // write (or delete) in the folder it points to.
  scrivi_archivio(archivi() / "d.tar.gz", CostruttoreTar()
                                              .manifesto(testo_manifesto(m1))
                                              .file("dati/app/lib/f.txt", "sovrascritto")
                                              .file("dati/app/lib/evil.txt", "male")
                                              .tar());
  auto r = importa_catena(archivi() / "d.tar.gz");
  ASSERT_TRUE(r.ok()) << r.errore();
  const std::string link = t(dest() / "app" / "lib");
  // Recorded by both archives: made by the first, found in place by the second.
  EXPECT_EQ(r->junction_ricreate, std::vector<std::string>{link + " \u2192 " + t(fuori_)});
  EXPECT_TRUE(r->junction_fallite.empty());
  // These are the two file entries below lib in the second archive; the names in eliminati do not
  // add to the count.
  EXPECT_EQ(r->voci_rifiutate, 2u);
  EXPECT_TRUE(fs::is_symlink(dest() / "app" / "lib"));
  fuori_intatto();
}

// A chain that replaces its roots makes their junctions in the new roots,
// once they stand: none goes with the old root it replaces.
TEST_F(CollegamentiImport, UnaCatenaCheSostituisceRifaLeJunctionNellaNuovaRadice) {
  ManifestoLetto m0 = manifesto("t0");
  m0.radici[0].junction = {JunctionLetta{"lib", t(fuori_), false}};
  scrivi_archivio(archivi() / "p.tar.gz",
                  CostruttoreTar().manifesto(testo_manifesto(m0)).file("dati/app/a.txt", "a").tar());
  ManifestoLetto m1 = manifesto("t1");
  // lib is in both archives and lib2 only in the second, so the result must list lib once, from
  // the first, and then lib2.
  m1.radici[0].junction = {JunctionLetta{"lib", t(fuori_), false}, JunctionLetta{"lib2", t(fuori_), false}};
  m1.catena = CatenaLetta{"differenziale", "p.tar.gz", "t0", 1};
  scrivi_archivio(archivi() / "d.tar.gz",
                  CostruttoreTar().manifesto(testo_manifesto(m1)).file("dati/app/b.txt", "b").tar());
  // Belongs to the old root alone, so its absence from the final list shows that the root was
  // really replaced.
  scrivi_testo(dest() / "app" / "vecchio.txt", "v");
  auto r = importa_catena(archivi() / "d.tar.gz", true);
  ASSERT_TRUE(r.ok()) << r.errore();
  const std::string link = t(dest() / "app" / "lib"), link2 = t(dest() / "app" / "lib2");
  EXPECT_EQ(r->junction_ricreate,
            (std::vector<std::string>{link + " \u2192 " + t(fuori_), link2 + " \u2192 " + t(fuori_)}));
  EXPECT_EQ(r->junction_fallite, std::vector<std::string>{}) << "the second archive finds its link in place, as recorded";
  // a.txt comes from the full archive and b.txt from the second, so the old root is replaced once
  // for the whole chain and not again at each archive. The links appear without the f.txt behind
  // them because the listing does not enter links.
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/a.txt", "app/b.txt", "app/lib", "app/lib2"}));
  EXPECT_TRUE(fs::is_symlink(dest() / "app" / "lib"));
  fuori_intatto();
}

// Twelve records with absolute, relative, unreadable or misplaced data: four become links, six are
// reported with a reason, and the last two, whose own place is outside the root or empty, appear
// in neither list.
TEST_F(CollegamentiImport, JunctionRimappateEOstili) {
  ManifestoLetto m = manifesto();
  // The origin of app2 begins with the text of app's origin, so roots must be matched by whole
  // path components: C:\dev\app2\x has to become app2/x below the destination, not something
  // inside app.
  m.radici.push_back(RadiceLetta{"app2", "C:\\dev\\app2", std::nullopt, {}});
  // A target under a recorded origin is moved to the destination, while an outside absolute one is
  // kept as written. The scappa target begins like app's origin, but its two .. steps bring it to
  // C:\Windows, so a plain prefix check would wrongly accept it.
  m.radici[0].junction = {
      JunctionLetta{"node_modules/shared", "C:\\dev\\app\\lib", true},
      JunctionLetta{"due", "C:\\dev\\app2\\x", true},
      JunctionLetta{"radice", "C:\\dev\\app", true},
      JunctionLetta{"esterna", t(fuori_), false},
      JunctionLetta{"scappa", "C:\\dev\\app\\..\\..\\Windows", true},
      JunctionLetta{"relativa", "..\\..\\fuori", false},
      JunctionLetta{"illeggibile", "(destinazione illeggibile)", false},
      JunctionLetta{"esiste", "C:\\dev\\app\\lib", true},
      JunctionLetta{"altrove", "C:\\dev\\app\\lib", true},
      JunctionLetta{"lnk/dentro", "C:\\dev\\app\\lib", true},
      JunctionLetta{"../via", "C:\\dev\\app\\lib", true},
      JunctionLetta{"", "C:\\dev\\app\\lib", true},
  };
  // A real folder where a link should go: it is left alone and the record fails with esiste_gia.
  fs::create_directories(dest() / "app" / "esiste");
  fs::create_directory_symlink(fuori_, dest() / "app" / "lnk");
  // A link already there that leads elsewhere is kept, and the record fails.
  fs::create_directory_symlink(fuori_, dest() / "app" / "altrove");
  const auto p = archivio("a.tar.gz", CostruttoreTar().manifesto(testo_manifesto(m)));
  auto r = importa(p);
  ASSERT_TRUE(r.ok()) << r.errore();
  const fs::path app = dest() / "app";
  // The order is that of the records. Joining with an empty name leaves a trailing separator,
  // which is how the target equal to the root itself is expected.
  EXPECT_EQ(r->junction_ricreate,
            (std::vector<std::string>{
                t(app / "node_modules" / "shared") + " \u2192 " + t(app / "lib"),
                t(app / "due") + " \u2192 " + t(dest() / "app2" / "x"),
                t(app / "radice") + " \u2192 " + t(app / ""),
                t(app / "esterna") + " \u2192 " + t(fuori_),
            }));
  EXPECT_EQ(r->junction_fallite, (std::vector<std::string>{
                                     t(app / "scappa") + ": destinazione_fuori_cartella",
                                     t(app / "relativa") + ": destinazione_relativa",
                                     t(app / "illeggibile") + ": destinazione_illeggibile",
                                     t(app / "esiste") + ": esiste_gia",
                                     t(app / "altrove") + ": esiste_gia",
                                     t(app / "lnk" / "dentro") + ": collegamento_nel_percorso",
                                 }));
  // Only the link's text can be checked, since the archive carries no files and app/lib does not
  // exist: a link is made even when its target is not there.
  EXPECT_EQ(fs::read_symlink(app / "node_modules" / "shared"), app / "lib");
  fuori_intatto();
}

// Symbolic links recorded with a target relative to their own folder: one
// that lands inside the roots comes back relative, to the same place below
// the destination (the other root under its own slug); one that leaves the
// roots, or that would pass through a link already there that leads out of
// the destination, is not made.
TEST_F(CollegamentiImport, CollegamentiRelativiDentroLeRadici) {
  ManifestoLetto m = manifesto();
  // Relative targets are resolved against the link's folder at the origin. For app/altra that is
  // /orig/app/app, so ../../lib/y means /orig/lib/y; that root is restored as lib-2, and the link
  // is rewritten to ../../lib-2/y.
  m.radici[0].percorso_origine = "/orig/app";
  m.radici.push_back(RadiceLetta{"lib-2", "/orig/lib", std::nullopt, {}});
  // The folder named app inside the root app tells the two bases apart: ../comune/x.txt is inside
  // the root when read from app/app, but would leave it if read from the root. The via target
  // looks internal by its text and fails only because lnk on disk leads out.
  m.radici[0].junction = {
      JunctionLetta{"node_modules/.bin/cli", "../pkg/cli.js", true},
      JunctionLetta{"app/link", "../comune/x.txt", true},
      JunctionLetta{"app/altra", "../../lib/y", true},
      JunctionLetta{"accanto", "comune", true},
      JunctionLetta{"scappa", "../../../../etc", true},
      JunctionLetta{"fuori", "../fuori", false},
      JunctionLetta{"via", "lnk/f.txt", true},
  };
  fs::create_directories(dest() / "app");
  fs::create_directory_symlink(fuori_, dest() / "app" / "lnk");
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("dati/app/comune/x.txt", "x")
                                          .file("dati/app/node_modules/pkg/cli.js", "js")
                                          .file("dati/lib-2/y", "y"));
  auto r = importa(p);
  ASSERT_TRUE(r.ok()) << r.errore();
  const fs::path app = dest() / "app";
  EXPECT_EQ(r->junction_ricreate, (std::vector<std::string>{
                                      t(app / "node_modules" / ".bin" / "cli") + " \u2192 ../pkg/cli.js",
                                      t(app / "app" / "link") + " \u2192 ../comune/x.txt",
                                      t(app / "app" / "altra") + " \u2192 ../../lib-2/y",
                                      t(app / "accanto") + " \u2192 comune",
                                  }));
  EXPECT_EQ(r->junction_fallite, (std::vector<std::string>{
                                     t(app / "scappa") + ": destinazione_relativa",
                                     t(app / "fuori") + ": destinazione_relativa",
                                     t(app / "via") + ": collegamento_nel_percorso",
                                 }));
  EXPECT_EQ(fs::read_symlink(app / "app" / "link"), fs::path("../comune/x.txt"));
  // Reading through the links proves that they reach the restored files, which the reported text
  // alone would not show.
  EXPECT_EQ(leggi_testo(app / "node_modules" / ".bin" / "cli"), "js");
  EXPECT_EQ(leggi_testo(app / "app" / "altra"), "y");
  EXPECT_EQ(leggi_testo(app / "accanto" / "x.txt"), "x");
  fuori_intatto();
}

// A relative link whose target is another link, or lies behind a folder
// link, as packages and documentation trees hold them: each comes back,
// whichever of the two is made first, as long as where it leads stays below
// the destination.
TEST_F(CollegamentiImport, CollegamentiVersoAltriCollegamenti) {
  ManifestoLetto m = manifesto();
  m.radici[0].percorso_origine = "/orig/app";
  // Here b exists as a link before a is made, and README passes through doc/gcc:
  // doc/cpp/../gcc/README leads to doc/gcc-base/README. Unlike a link that leads out of the
  // destination, these must not cause a refusal.
  m.radici[0].junction = {
      JunctionLetta{"catena/b", "c.txt", true},
      JunctionLetta{"catena/a", "b", true},
      JunctionLetta{"doc/gcc", "gcc-base", true},
      JunctionLetta{"doc/cpp/README", "../gcc/README", true},
      JunctionLetta{"doc/cartella", "gcc", true},
  };
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("dati/app/catena/c.txt", "c")
                                          .file("dati/app/doc/gcc-base/README", "leggimi")
                                          .file("dati/app/doc/cpp/altro.txt", "altro"));
  auto r = importa(p);
  ASSERT_TRUE(r.ok()) << r.errore();
  const fs::path app = dest() / "app";
  EXPECT_EQ(r->junction_fallite, std::vector<std::string>{});
  EXPECT_EQ(r->junction_ricreate.size(), 5u);
  // The link keeps b as its text and is not shortened to the final c.txt, while reading it still
  // follows both steps to the content.
  EXPECT_EQ(fs::read_symlink(app / "catena" / "a"), fs::path("b"));
  EXPECT_EQ(leggi_testo(app / "catena" / "a"), "c");
  EXPECT_EQ(fs::read_symlink(app / "doc" / "cpp" / "README"), fs::path("../gcc/README"));
  EXPECT_EQ(leggi_testo(app / "doc" / "cpp" / "README"), "leggimi");
  EXPECT_EQ(leggi_testo(app / "doc" / "cartella" / "README"), "leggimi");
  fuori_intatto();
}

}  // namespace
}  // namespace parvex::test
