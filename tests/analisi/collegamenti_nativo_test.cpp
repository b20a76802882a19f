// Links under a root on Linux: directory symlinks stand in for junctions.
// The analysis reports them and never goes through them.
#include <gtest/gtest.h>

#include <algorithm>

#include "albero.h"
#include "analisi/analisi.h"
#include "analisi/classifica.h"
#include "git_supporto.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::analisi {
namespace {

namespace pf = piattaforma;
using test_albero::cartella;
using test_albero::file;

// Two roots, a and b, beside a folder that belongs to neither. The links in a cover targets in the
// same root, in the other root and outside both, written as absolute or relative paths, to folders
// and to a file.
class CollegamentiSottoRadice : public ::testing::Test {
 protected:
  void SetUp() override {
    test_git::isola_git();
    // The stop flag is shared by the whole process; left set by an earlier test, it would cut
    // these analyses short.
    imposta_stop(false);
    a_ = t_.percorso() / "a";
    b_ = t_.percorso() / "b";
    esterno_ = t_.percorso() / "esterno";
    // The real files of a add up to 10 + 1 = 11 bytes, the total the first test expects.
    file(a_ / "proprio.txt", 10);
    file(a_ / "sub2" / "x.txt", 1);
    file(b_ / "x" / "y.txt", 1);
    // Content that must never be seen through a link.
    file(esterno_ / "Cargo.toml", 1);
    // Large enough that following any link to it would show at once in the measured bytes.
    file(esterno_ / "grande.bin", 100000);
    file(esterno_ / ".env", 1);
    file(esterno_ / "node_modules" / "z", 1);
    // Inside or outside depends on the call: b/x counts as inside only when b is passed as a root
    // along with a.
    fs::create_directory_symlink(b_ / "x", a_ / "dentro");
    fs::create_directory_symlink(esterno_, a_ / "fuori");
    fs::create_directory_symlink("../esterno", a_ / "relativo");
    fs::create_symlink(esterno_ / "grande.bin", a_ / "file_collegato");
    cartella(a_ / "sub");
    // Points back into the same root: followed, it would count x.txt a second time and give 12
    // bytes instead of 11.
    fs::create_directory_symlink(a_ / "sub2", a_ / "sub" / "verso_sub2");
  }

  // Answers a pointer into `r.junction`, valid only as long as that report lives, or null when no
  // link has this path. Callers assert on it before reading through it.
  const JunctionTrovata* cerca(const RadiceAnalizzata& r, const std::string& percorso) {
    for (const auto& j : r.junction)
      if (j.percorso == percorso) return &j;
    return nullptr;
  }

  test::CartellaTemporanea t_;
  fs::path a_, b_, esterno_;
};

TEST_F(CollegamentiSottoRadice, RiportatiMaiSeguiti) {
  // Reports come back in the order of the roots given, so rap[0] belongs to a.
  const auto rap = analizza_radici({a_, b_});
  ASSERT_EQ(rap.size(), 2u);
  const auto& r = rap[0];
  ASSERT_EQ(r.junction.size(), 5u) << json_indentato(json_radice_analizzata(r));
  struct Atteso {
    const char* percorso;
    std::string destinazione;
    bool interna;
  } attesi[] = {
      {"dentro", pf::testo_percorso(b_ / "x"), true},  // inside the other root analysed together
      {"fuori", pf::testo_percorso(esterno_), false},
      {"relativo", "../esterno", false},  // read against its own folder: outside
      {"file_collegato", pf::testo_percorso(esterno_ / "grande.bin"), false},
      {"sub\\verso_sub2", pf::testo_percorso(a_ / "sub2"), true},
  };
  for (const auto& x : attesi) {
    const auto* j = cerca(r, x.percorso);
    ASSERT_TRUE(j) << x.percorso;
    EXPECT_EQ(j->destinazione, x.destinazione) << x.percorso;
    EXPECT_EQ(j->destinazione_interna, x.interna) << x.percorso;
  }
  // One warning per link outside, with the link's two texts.
  std::size_t fuori = 0;
  // Each warning is traced back to its link through "percorso", so a warning for an inside link,
  // or for a path not in the list, fails here. The count below then rules out a missing one.
  for (const auto& av : r.avvisi) {
    if (av.codice != "junction_punta_fuori") continue;
    ++fuori;
    const auto* j = cerca(r, av.parametri.at("percorso"));
    ASSERT_TRUE(j);
    EXPECT_FALSE(j->destinazione_interna);
    EXPECT_EQ(av.parametri.at("destinazione"), j->destinazione);
  }
  // fuori, relativo and file_collegato.
  EXPECT_EQ(fuori, 3u);
  EXPECT_EQ(r.bytes_da_archiviare, 11u) << "nothing behind a link is measured";
  EXPECT_TRUE(r.programmi_richiesti.empty()) << "markers behind a link are not seen";
  EXPECT_TRUE(r.cache_escluse.empty());

  // Alone, the same root judges the link into b as outside.
  auto muto = avanzamento_muto();
  // The second argument is the list of roots that decides what is inside; with b left out, the
  // same link changes sides.
  const auto solo = analizza_radice(a_, {a_}, muto);
  ASSERT_TRUE(cerca(solo, "dentro"));
  EXPECT_FALSE(cerca(solo, "dentro")->destinazione_interna);
}

// A relative target is read against the link's own folder, as the system
// reads it, and recorded as it is written.
TEST_F(CollegamentiSottoRadice, RelativiLettiDallaLoroCartella) {
  // The links in a/sub tell the two readings apart. From a/sub this target is a/sub2/x.txt,
  // inside; read from the root a it would be sub2/x.txt beside a, outside both roots.
  fs::create_symlink("../sub2/x.txt", a_ / "sub" / "al_file");
  fs::create_directory_symlink("../../b/x", a_ / "sub" / "nell_altra");
  fs::create_directory_symlink("sub2", a_ / "accanto");
  // Two levels up from a/sub is the folder that holds a and b, so this lands in esterno, outside.
  fs::create_directory_symlink("../../esterno", a_ / "sub" / "fuori_rel");
  const auto rap = analizza_radici({a_, b_});
  const auto& r = rap[0];
  const struct {
    const char* percorso;
    const char* destinazione;
    bool interna;
  } attesi[] = {
      {"sub\\al_file", "../sub2/x.txt", true},
      {"sub\\nell_altra", "../../b/x", true},
      {"accanto", "sub2", true},
      {"sub\\fuori_rel", "../../esterno", false},
  };
  for (const auto& x : attesi) {
    const auto* j = cerca(r, x.percorso);
    ASSERT_TRUE(j) << x.percorso;
    EXPECT_EQ(j->destinazione, x.destinazione) << x.percorso;
    EXPECT_EQ(j->destinazione_interna, x.interna) << x.percorso;
  }
  std::vector<std::string> avvisati;
  for (const auto& av : r.avvisi)
    if (av.codice == "junction_punta_fuori") avvisati.push_back(av.parametri.at("percorso"));
  // Sorted because only the set of warned links matters here, not the order of the walk. Three of
  // the four come from SetUp; only sub\fuori_rel is added by this test.
  std::sort(avvisati.begin(), avvisati.end());
  EXPECT_EQ(avvisati, (std::vector<std::string>{"file_collegato", "fuori", "relativo", "sub\\fuori_rel"}));
}

TEST_F(CollegamentiSottoRadice, IgnoratiFattiDiSoliLinkNonPortati) {
  const auto r = t_.percorso() / "repo";
  test_git::nuovo_repo(r);
  // "collegato" has no final slash because git matches a pattern ending in a slash only against
  // real folders, and a symlink to a folder is not one.
  ASSERT_TRUE(pf::scrivi_file_atomico(r / ".gitignore", "collegato\nsolo_link/\nannidato/\nvero/\n").ok());
  test_git::commit_tutto(r, "primo");
  fs::create_directory_symlink(esterno_, r / "collegato");
  cartella(r / "solo_link");
  fs::create_directory_symlink(esterno_, r / "solo_link" / "uno");
  // The only link lies two levels down, so looking just at the direct entries of annidato would
  // not show that it holds nothing but links.
  cartella(r / "annidato" / "livello");
  fs::create_symlink(esterno_ / ".env", r / "annidato" / "livello" / "segreto");
  file(r / "vero" / "dati.bin", 3);
  fs::create_directory_symlink(esterno_, r / "vero" / "collegamento");

  auto muto = avanzamento_muto();
  const auto rap = analizza_radice(r, {r}, muto);
  // Git ignores all four entries, but only vero holds a real file. The bare link and the two
  // folders made of links alone are left out.
  ASSERT_EQ(rap.da_portare.size(), 1u) << json_indentato(json_radice_analizzata(rap));
  EXPECT_EQ(rap.da_portare[0].percorso, "vero");
  // Just dati.bin: the link beside it leads to over 100000 bytes and to a .env, neither of which
  // may show in the size or in the sensitive flag.
  EXPECT_EQ(rap.da_portare[0].bytes, 3u);
  EXPECT_FALSE(rap.da_portare[0].sensibile) << "a link's name inside is not looked at";
  for (const auto& av : rap.avvisi) EXPECT_NE(av.codice, "cifratura_obbligatoria");
}

TEST_F(CollegamentiSottoRadice, SoloCollegamentiSuUnaCatenaProfonda) {
  fs::path p = t_.percorso() / "catena";
  // 300 nested folders with the link in the last one: the answer has to come from the very bottom,
  // as no level above holds anything but the next folder.
  for (int i = 0; i < 300; ++i) p /= "d";
  cartella(p);
  fs::create_directory_symlink(esterno_, p / "fine");
  EXPECT_TRUE(solo_collegamenti(t_.percorso() / "catena"));
  // A path that is itself a link answers true, whatever real files its target holds.
  EXPECT_TRUE(solo_collegamenti(a_ / "fuori"));
  // A single real file beside the link, at the same depth, is enough to turn the answer.
  file(p / "vero.txt");
  EXPECT_FALSE(solo_collegamenti(t_.percorso() / "catena"));
}

TEST_F(CollegamentiSottoRadice, RadiceCheEUnFileCollegato) {
  // A link to a file given as a root is no folder.
  auto muto = avanzamento_muto();
  const auto r = analizza_radice(a_ / "file_collegato", {a_}, muto);
  // The target exists and is a regular file, yet the root is reported as not existing, since a
  // root has to be a folder.
  EXPECT_FALSE(r.esiste);
}

}  // namespace
}  // namespace parvex::analisi
