/*
 * Tests whole mirror runs: roots are checked, listed, compared with their copies under the
 * destination, copied, and then cleaned of copies without a source when deletion is on. Most tests
 * prepare r and dest, run once or twice and compare counts, failures and the files on disk.
 * Refusals come before anything is written and make the run an error, while a file that fails is
 * only listed and the run goes on. The stop flag is raised before a run, from the progress
 * callback, or ahead of a direct call to the chunked copy.
 */
#include "specchio/banco_specchio.h"
#include "specchio/interno.h"
#include "strati/age.h"

namespace parvex::specchio::test {
namespace {

using Esecuzione = Specchio;

// Deletion is on and the copy is plain unless a test says otherwise. Tests that look at progress
// call esegui_specchio themselves with a Registratore.
Risultato<EsitoSpecchio> corri(const std::vector<fs::path>& radici, const std::string& dest, bool elimina = true,
                               const std::string& password = "") {
  auto ctx = avanzamento_muto();
  return esegui_specchio(radici, dest, false, elimina, password, ctx);
}

TEST_F(Esecuzione, PrimaESecondaCorsa) {
  scrivi(percorso("r/a.txt"), "alfa", ORA);
  scrivi(percorso("r/sub/b.txt"), "beta!", ORA - 100);
  fs::create_directories(percorso("r/vuota"));
  Registratore reg;
  auto e = esegui_specchio({percorso("r")}, testo("dest"), false, true, "", reg.ctx);
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->copiati, 2u);
  // 4 bytes of alfa and 5 of beta!.
  EXPECT_EQ(e->bytes_scritti, 9u);
  EXPECT_EQ(e->cartelle, (std::vector<std::string>{testo("dest/r")}));
  EXPECT_TRUE(e->falliti.empty());
  EXPECT_EQ(leggi(percorso("dest/r/sub/b.txt")), "beta!");
  EXPECT_EQ(modificato(percorso("dest/r/sub/b.txt")), ORA - 100);
  EXPECT_EQ(modificato(percorso("dest/r/a.txt")), ORA);
  EXPECT_FALSE(fs::exists(percorso("dest/r/vuota"))) << "empty folders are not reproduced";
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a.txt", "r/sub/b.txt"}))
      << "no temporary file is left";
  EXPECT_EQ(reg.fasi(), (std::vector<std::string>{"analisi", "archiviazione", "chiusura"}));
  EXPECT_EQ(reg.ricevuti.back().file, 2u);
  EXPECT_EQ(reg.ricevuti.back().file_totali, 2u);
  EXPECT_EQ(reg.ricevuti.back().bytes, 9u);

  auto di_nuovo = corri({percorso("r")}, testo("dest"));
  ASSERT_TRUE(di_nuovo.ok());
  // The whole result is compared as JSON, so a second run must leave every count at zero, yet
  // still name the root's folder.
  EXPECT_EQ(json_compatto(json_esito_specchio(*di_nuovo)),
            json_compatto(Json{{"copiati", 0}, {"eliminati", 0}, {"bytes_scritti", 0},
                               {"cartelle", {testo("dest/r")}}, {"falliti", Json::array()}, {"fermato", false}}));
}

TEST_F(Esecuzione, AggiornaPerTempoEDimensione) {
  scrivi(percorso("r/tempo"), "aaa", ORA);
  scrivi(percorso("r/dimensione"), "aaa", ORA);
  scrivi(percorso("r/stesso"), "aaa", ORA);
  ASSERT_TRUE(corri({percorso("r")}, testo("dest")).ok());
  // One difference at a time: tempo keeps its 3 bytes and moves by a second, dimensione keeps its
  // second and grows to 4 bytes. In a plain mirror either is enough for a new copy.
  scrivi(percorso("r/tempo"), "bbb", ORA + 1);
  scrivi(percorso("r/dimensione"), "cccc", ORA);
  scrivi(percorso("r/stesso"), "ddd", ORA);  // same second and size: left alone
  auto e = corri({percorso("r")}, testo("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->copiati, 2u);
  EXPECT_EQ(leggi(percorso("dest/r/tempo")), "bbb");
  EXPECT_EQ(leggi(percorso("dest/r/dimensione")), "cccc");
  EXPECT_EQ(leggi(percorso("dest/r/stesso")), "aaa");
}

TEST_F(Esecuzione, EliminazioneSoloSeRichiesta) {
  scrivi(percorso("r/tiene"), "x");
  scrivi(percorso("r/va"), "x");
  ASSERT_TRUE(corri({percorso("r")}, testo("dest")).ok());
  fs::remove(percorso("r/va"));
  // Nothing is copied in this run or the next; they differ only in the deletion flag, so the
  // missing copy can only come from the deletion pass.
  auto senza = corri({percorso("r")}, testo("dest"), false);
  ASSERT_TRUE(senza.ok());
  EXPECT_EQ(senza->eliminati, 0u);
  EXPECT_TRUE(fs::exists(percorso("dest/r/va")));
  auto con = corri({percorso("r")}, testo("dest"), true);
  ASSERT_TRUE(con.ok());
  EXPECT_EQ(con->eliminati, 1u);
  EXPECT_FALSE(fs::exists(percorso("dest/r/va")));
  EXPECT_TRUE(fs::exists(percorso("dest/r/tiene")));
}

TEST_F(Esecuzione, UnFileCheFallisceNonFermaLaCorsa) {
  scrivi(percorso("r/a"), "1");
  scrivi(percorso("r/b"), "2");
  // At the threshold a file is copied in chunks, below it in one step, so b and c fail along the
  // two different ways of copying.
  scrivi(percorso("r/c"), std::string(SOGLIA_BYTES_FILE, 'c'));
  // Folders where the copies of b and c must go.
  fs::create_directories(percorso("dest/r/b/x"));
  // Deletion stays off in the run below: with it on, an empty folder in the way of a copy is
  // removed and both files would succeed.
  fs::create_directories(percorso("dest/r/c/x"));
  auto e = corri({percorso("r")}, testo("dest"), false);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->copiati, 1u);
  ASSERT_EQ(e->falliti.size(), 2u);
  std::sort(e->falliti.begin(), e->falliti.end());
  // Only the beginning is compared, since the rest of the reason is the system's own text.
  EXPECT_EQ(e->falliti[0].rfind(testo("r/b") + ": ", 0), 0u) << e->falliti[0];
  EXPECT_EQ(e->falliti[1].rfind(testo("r/c") + ": scrittura_fallita: ", 0), 0u) << e->falliti[1];
  EXPECT_EQ(leggi(percorso("dest/r/a")), "1");
  EXPECT_TRUE(fs::is_directory(percorso("dest/r/b/x")));
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a"})) << "no temporary file is left";
}

TEST_F(Esecuzione, SorgenteSparitaDopoLElenco) {
  scrivi(percorso("r/resta"), "x");
  scrivi(percorso("r/sub/sparisce"), "x");
  Registratore reg;
  reg.poi = [&](const Avanzamento& a) {
    // A copying record with count 0 comes after the listing and before the first copy, so the file
    // is in the plan but no longer on disk. Should the record come again, removing a missing file
    // does nothing.
    if (a.fase == "archiviazione" && a.file == 0) fs::remove(percorso("r/sub/sparisce"));
  };
  auto e = esegui_specchio({percorso("r")}, testo("dest"), false, true, "", reg.ctx);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->copiati, 1u);
  ASSERT_EQ(e->falliti.size(), 1u);
  // The reason the system gives for a file that is not there.
  auto manca = piattaforma::File::apri(percorso("r/sub/sparisce"), piattaforma::File::Modo::lettura);
  ASSERT_FALSE(manca.ok());
  // The expected reason is taken from a real failed open, so the test does not depend on the
  // system or its language.
  const std::string atteso = testo_chiave("r", "sub/sparisce") + ": " + manca.dettaglio_errore();
  EXPECT_EQ(e->falliti[0], atteso);
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/resta"}));
}

TEST_F(Esecuzione, FileGrandeACopiaABlocchi) {
  // One file on each side of the threshold: (S + 3) + (S - 1) = 2S + 2 bytes in all, where S is
  // SOGLIA_BYTES_FILE.
  const std::string grande(SOGLIA_BYTES_FILE + 3, 'g');
  scrivi(percorso("r/grande"), grande, ORA);
  scrivi(percorso("r/quasi"), std::string(SOGLIA_BYTES_FILE - 1, 'q'), ORA);
  auto e = corri({percorso("r")}, testo("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->copiati, 2u);
  EXPECT_EQ(e->bytes_scritti, 2 * SOGLIA_BYTES_FILE + 2);
  EXPECT_EQ(leggi(percorso("dest/r/grande")), grande);
  EXPECT_EQ(modificato(percorso("dest/r/grande")), ORA);
  if (!piattaforma::sistema_windows()) {
    // Both ways keep the source's permission bits.
    fs::permissions(percorso("r/grande"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(percorso("r/quasi"), fs::perms::owner_read | fs::perms::owner_write);
    // The later second makes both files count as changed, so the next run writes new copies that
    // must take the narrower bits.
    scrivi(percorso("r/grande"), grande, ORA + 1);
    scrivi(percorso("r/quasi"), "q", ORA + 1);
    ASSERT_TRUE(corri({percorso("r")}, testo("dest")).ok());
    for (const char* f : {"dest/r/grande", "dest/r/quasi"})
      EXPECT_EQ(fs::status(percorso(f)).permissions(), fs::perms::owner_read | fs::perms::owner_write) << f;
  }
}

TEST_F(Esecuzione, StopABloccoLasciaLaVecchiaCopia) {
  // A chunked copy that finds the stop flag leaves neither a partial file
  // nor a hole where the older copy was.
  scrivi(percorso("r/grande"), std::string(SOGLIA_BYTES_FILE, 'n'));
  scrivi(percorso("dest/grande"), "vecchia");
  imposta_stop(true);
  // The chunked copy is called directly, because a whole run with the flag already up ends at the
  // listing and would never reach it.
  interno::Sorveglianza s;
  auto dest = piattaforma::Cartella::apri(percorso("dest"));
  ASSERT_TRUE(dest.ok());
  // The destination is an open folder plus a name in it. The folder is moved out of dest into
  // shared ownership, so dest must not be used after this.
  const interno::Posto posto{std::make_shared<const piattaforma::Cartella>(std::move(*dest)), "grande"};
  const auto e = interno::copia_a_blocchi(percorso("r/grande"), posto, ORA, s);
  EXPECT_EQ(e.stato, interno::Stato::fermato);
  EXPECT_EQ(leggi(percorso("dest/grande")), "vecchia");
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"grande"}));
}

TEST_F(Esecuzione, StopDalloCallbackDuranteLaCopia) {
  // 40 files here and one in r2 make 41. The flag goes up after the first copy is reported, but
  // workers may finish others, so the checks below accept a range instead of an exact count.
  for (int i = 0; i < 40; ++i) scrivi(percorso("r/f" + std::to_string(100 + i)), "x");
  scrivi(percorso("r2/g"), "x");
  // No source stands behind this file, so a complete run with deletion on would remove it.
  scrivi(percorso("dest/r/vecchio"), "x");
  Registratore reg;
  reg.poi = [](const Avanzamento& a) {
    if (a.fase == "archiviazione" && a.file >= 1) imposta_stop(true);
  };
  auto e = esegui_specchio({percorso("r"), percorso("r2")}, testo("dest"), false, true, "", reg.ctx);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->fermato);
  EXPECT_GE(e->copiati, 1u);
  EXPECT_LT(e->copiati, 41u);
  EXPECT_EQ(e->eliminati, 0u);
  EXPECT_TRUE(fs::exists(percorso("dest/r/vecchio"))) << "a stopped root gets no deletion pass";
  EXPECT_FALSE(fs::exists(percorso("dest/r2"))) << "later roots are untouched";
  EXPECT_EQ(reg.ricevuti.back().fase, "chiusura");
  // The one extra file is vecchio. Any partial or temporary file would break the equality.
  EXPECT_EQ(file_sotto(percorso("dest/r")).size(), e->copiati + 1) << "only whole copies";
}

TEST_F(Esecuzione, StopPrimaDelPiano) {
  scrivi(percorso("r/a"), "x");
  imposta_stop(true);
  Registratore reg;
  auto e = esegui_specchio({percorso("r")}, testo("dest"), false, true, "", reg.ctx);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->fermato);
  EXPECT_EQ(e->copiati, 0u);
  EXPECT_TRUE(e->cartelle.empty());
  // With nothing planned the run ends in the listing phase; a stop during copying, as in the test
  // above, still reports chiusura.
  EXPECT_EQ(reg.fasi(), (std::vector<std::string>{"analisi"}));
}

// A root that is not there (or not a folder) is named, and nothing is
// written: the run would otherwise end as if done, having copied nothing.
TEST_F(Esecuzione, RadiceMancanteRifiutata) {
  scrivi(percorso("r/a"), "x");
  scrivi(percorso("file"), "x");
  for (const char* assente : {"manca", "file"}) {
    // The bad root comes first and a good one follows: the run is refused as a whole, so even r is
    // not copied.
    auto e = corri({percorso(assente), percorso("r")}, testo("dest"));
    ASSERT_FALSE(e.ok()) << assente;
    EXPECT_EQ(e.errore(), "radice_inesistente: " + testo(assente));
    EXPECT_FALSE(fs::exists(percorso("dest")));
  }
}

// Roots given as "." and ".." are mirrored under the names of the folders
// they are.
TEST_F(Esecuzione, RadiciPuntoEPuntoPuntoColNomeDellaCartella) {
  scrivi(percorso("r/a"), "x");
  scrivi(percorso("s/b"), "y");
  fs::create_directories(percorso("s/giu"));
  const fs::path prima = fs::current_path();
  fs::current_path(percorso("s/giu"));
  // The current folder is s/giu, so .. stands for s. Taken literally, the last parts . and ..
  // would place the copies in dest itself or above it.
  auto e = corri({percorso("r") / ".", fs::path("..")}, testo("dest"));
  // Put back before the first ASSERT: the current folder belongs to the whole process, and it lies
  // inside the temporary folder that is removed at the end.
  fs::current_path(prima);
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->cartelle, (std::vector<std::string>{testo("dest/r"), testo("dest/s")}));
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a", "s/b"}));
}

TEST_F(Esecuzione, RifiutiPrimaDiScrivere) {
  scrivi(percorso("r/a"), "x");
  scrivi(percorso("altro/r/b"), "x");
  scrivi(percorso("file"), "x");
  fs::create_directories(percorso("m/p/q"));
  fs::create_directories(percorso("p"));
  struct Caso {
    std::vector<fs::path> radici;
    std::string dest;
    std::string errore;
  };
  // In the fourth refusal by position, p would be copied to m/p, the very folder that holds the
  // other root m/p/q. Two roots called r would share dest/r, and each would see the other's files
  // as copies without a source. The last case has a file where a parent folder is needed.
  const std::vector<Caso> casi = {
      {{}, testo("dest"), "nessuna_radice"},
      {{percorso("r")}, "", "destinazione_vuota"},
      {{percorso("r")}, testo("r"), "destinazione_dentro_radice: " + testo("r")},
      {{percorso("r")}, testo("r/dest"), "destinazione_dentro_radice: " + testo("r")},
      {{percorso("m/p")}, testo("m"), "radice_dentro_destinazione: " + testo("m/p")},
      {{percorso("m/p/q"), percorso("p")}, testo("m"), "radice_dentro_destinazione: " + testo("m/p/q")},
      {{percorso("r"), percorso("altro/r")}, testo("dest"), "radici_stesso_nome: r"},
      {{percorso("r")}, testo("file/dest"), "destinazione_non_scrivibile: "},
  };
  for (const auto& c : casi) {
    auto e = corri(c.radici, c.dest);
    ASSERT_FALSE(e.ok()) << c.errore;
    // Only the known beginning is compared, because destinazione_non_scrivibile is followed by a
    // reason from the system.
    EXPECT_EQ(e.errore().substr(0, c.errore.size()), c.errore);
  }
  EXPECT_FALSE(fs::exists(percorso("dest")));
  EXPECT_FALSE(fs::exists(percorso("r/dest")));
  EXPECT_EQ(file_sotto(percorso("m")), std::vector<std::string>{});
}

TEST_F(Esecuzione, InChiaroSuUnoSpecchioCifrato) {
  scrivi(percorso("r/a"), "x");
  scrivi(percorso("r/b.age"), "x");
  scrivi(percorso("dest/r/a.age"), "cifrato");
  scrivi(percorso("dest/r/b.age"), "x");
  auto e = corri({percorso("r")}, testo("dest"));
  ASSERT_TRUE(e.ok());
  // a is new, and a.age has no source of that name, so it is deleted. b.age is itself a source
  // file whose copy has the same size and time, so it is neither copied nor deleted: the suffix
  // alone does not mark a file as encrypted.
  EXPECT_EQ(e->copiati, 1u);
  EXPECT_EQ(e->eliminati, 1u);
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a", "r/b.age"}));
}

TEST_F(Esecuzione, AvanziDiUnaCorsaInterrotta) {
  // What a run killed mid-copy leaves: its temporary files beside the copies.
  scrivi(percorso("r/a"), "a");
  scrivi(percorso("r/sub/b"), "b");
  ASSERT_TRUE(corri({percorso("r")}, testo("dest")).ok());
  // One leftover beside each copied file, with counters of one and two digits, so the pattern must
  // accept both and the cleaning must reach subfolders.
  const std::vector<std::string> avanzi = {"dest/r/.parvex-0123456789ab-0.tmp", "dest/r/sub/.parvex-fedcba987654-12.tmp"};
  for (const auto& a : avanzi) scrivi(percorso(a), "mezza copia");
  scrivi(percorso("dest/r/.parvex-nota.tmp"), "not ours: the name differs");

  auto ctx = avanzamento_muto();
  const auto a = anteprima_specchio({percorso("r")}, testo("dest"), false, false, ctx);
  EXPECT_EQ(a.da_eliminare, (std::vector<std::string>{testo_chiave("dest/r", ".parvex-nota.tmp")}))
      << "the program's own temporary files are no files of the mirror";

  auto senza = corri({percorso("r")}, testo("dest"), false);
  ASSERT_TRUE(senza.ok());
  EXPECT_EQ(senza->eliminati, 0u);
  EXPECT_TRUE(senza->falliti.empty());
  for (const auto& a : avanzi) EXPECT_FALSE(fs::exists(percorso(a))) << a << " is removed even without deletions";
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/.parvex-nota.tmp", "r/a", "r/sub/b"}));

  // A leftover again, this time with deletion on: it goes without being counted, so eliminati is 1
  // for .parvex-nota.tmp alone.
  scrivi(percorso(avanzi[0]), "mezza copia");
  auto con = corri({percorso("r")}, testo("dest"), true);
  ASSERT_TRUE(con.ok());
  EXPECT_EQ(con->eliminati, 1u) << "only the file of another name counts as deleted";
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a", "r/sub/b"}));
}

TEST_F(Esecuzione, NomeCambiatoSoloNelleMaiuscole) {
  if (!piattaforma::sistema_windows()) GTEST_SKIP() << "names differ by letter case only where case is ignored";
  scrivi(percorso("r/README.md"), "vecchio", ORA);
  ASSERT_TRUE(corri({percorso("r")}, testo("dest")).ok());
  fs::remove(percorso("r/README.md"));
  scrivi(percorso("r/Readme.md"), "nuovo!", ORA + 1);
  auto e = corri({percorso("r")}, testo("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->copiati, 1u);
  // Where case is ignored, README.md and Readme.md are one file. A deletion pass comparing exact
  // spellings would find the old one without a source and remove the new copy with it.
  EXPECT_EQ(e->eliminati, 0u) << "the old spelling names the copy just written";
  ASSERT_EQ(file_sotto(percorso("dest/r")).size(), 1u);
  EXPECT_EQ(leggi(percorso("dest/r/Readme.md")), "nuovo!");
}

// A folder of the copy that cannot be made (here a file stands where it
// must go) is one failure, named once with its reason; the files below it
// are not tried, and the rest of the root is copied. Plain and encrypted.
// A name whose kind changed in the root is mirrored in one run, either
// way and at any depth, with deletion on: the copy of what it was goes
// (counted as deleted), and the next run finds nothing to do. An empty
// folder left in the copy's way goes too. Without deletion nothing is
// removed, and the file that cannot take its copy's place is reported.
TEST_F(Esecuzione, TipoCambiatoInUnaCorsa) {
  // The root holds prima for the first run and dopo for the second; eliminati is the count
  // expected from the second run.
  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> prima, dopo;  // files of the root
    std::vector<std::string> cartelle_vuote;                       // left in the copy before the second run
    std::uint64_t eliminati;
    bool cifra;
  };
  // Deletions count files, not folders: x/a.txt and x/s/b.txt make 2 when x becomes a file, a file
  // replaced by a folder makes 1, and the empty folder x/vuota makes 0 although it is removed.
  const std::vector<Caso> casi = {
      {"cartella in file", {{"x/a.txt", "a"}, {"x/s/b.txt", "b"}, {"y", "y"}}, {{"x", "ora file"}, {"y", "y"}}, {}, 2, false},
      {"file in cartella", {{"x", "file"}, {"y", "y"}}, {{"x/a.txt", "a"}, {"x/s/b.txt", "b"}, {"y", "y"}}, {}, 1, false},
      {"in profondità", {{"d/e/x/a", "a"}}, {{"d/e/x", "x"}, {"d/e/y/b", "b"}}, {}, 1, false},
      {"file sotto un file", {{"d", "d"}}, {{"d/e/f/g", "g"}}, {}, 1, false},
      {"cartella vuota al suo posto", {{"y", "y"}}, {{"x", "x"}, {"y", "y"}}, {"x/vuota"}, 0, false},
      {"cifrato, cartella in file", {{"x/a.txt", "a"}}, {{"x", "ora file"}}, {}, 1, true},
      {"cifrato, file in cartella", {{"x", "file"}}, {{"x/a.txt", "a"}}, {}, 1, true},
  };
  // This fixture does not lower the work factor, so the encrypted cases do it here, and it is put
  // back after the loop.
  strati::imposta_fattore_lavoro_per_test(10);
  for (const auto& c : casi) {
    fs::remove_all(percorso("r"));
    fs::remove_all(percorso("dest"));
    const std::string password = c.cifra ? "segreta" : "";
    for (const auto& [n, t] : c.prima) scrivi(percorso("r/" + n), t, ORA);
    auto primo = corri({percorso("r")}, testo("dest"), true, password);
    ASSERT_TRUE(primo.ok()) << c.nome << ": " << primo.errore();
    fs::remove_all(percorso("r"));
    // Files are written with the same second as before, so y must be found unchanged and only the
    // names of another kind call for work.
    for (const auto& [n, t] : c.dopo) scrivi(percorso("r/" + n), t, ORA);
    for (const auto& v : c.cartelle_vuote) fs::create_directories(percorso("dest/r/" + v));
    auto e = corri({percorso("r")}, testo("dest"), true, password);
    ASSERT_TRUE(e.ok()) << c.nome << ": " << e.errore();
    EXPECT_TRUE(e->falliti.empty()) << c.nome << ": " << e->falliti[0];
    EXPECT_EQ(e->eliminati, c.eliminati) << c.nome;
    std::vector<std::string> attesi;
    // The encrypted copy of a file adds .age to its name; the list is then sorted to match
    // file_sotto.
    for (const auto& [n, t] : c.dopo) attesi.push_back("r/" + n + (c.cifra ? ".age" : ""));
    std::sort(attesi.begin(), attesi.end());
    EXPECT_EQ(file_sotto(percorso("dest")), attesi) << c.nome;
    if (!c.cifra) {
      for (const auto& [n, t] : c.dopo) EXPECT_EQ(leggi(percorso("dest/r/" + n)), t) << c.nome << ": " << n;
    }
    // A third run shows that the mirror has settled: neither a copy nor a failure is left.
    auto di_nuovo = corri({percorso("r")}, testo("dest"), true, password);
    ASSERT_TRUE(di_nuovo.ok());
    EXPECT_EQ(di_nuovo->copiati, 0u) << c.nome;
    EXPECT_TRUE(di_nuovo->falliti.empty()) << c.nome;
  }
  strati::imposta_fattore_lavoro_per_test(std::nullopt);

  // Without deletion: the old copies stay, the new file is reported.
  fs::remove_all(percorso("r"));
  fs::remove_all(percorso("dest"));
  scrivi(percorso("r/x/a.txt"), "a", ORA);
  ASSERT_TRUE(corri({percorso("r")}, testo("dest"), false).ok());
  fs::remove_all(percorso("r"));
  scrivi(percorso("r/x"), "ora file", ORA);
  auto senza = corri({percorso("r")}, testo("dest"), false);
  ASSERT_TRUE(senza.ok());
  EXPECT_EQ(senza->eliminati, 0u);
  ASSERT_EQ(senza->falliti.size(), 1u);
  // The failure names the source file, and what follows the colon depends on the system.
  EXPECT_EQ(senza->falliti[0].rfind(testo_chiave("r", "x") + ": ", 0), 0u) << senza->falliti[0];
  EXPECT_EQ(leggi(percorso("dest/r/x/a.txt")), "a");
}

TEST_F(Esecuzione, CartellaNonCreabileUnaVolta) {
  strati::imposta_fattore_lavoro_per_test(10);
  for (const std::string password : {"", "segreta"}) {
    SCOPED_TRACE(password.empty() ? "in chiaro" : "cifrato");
    // Each pass has its own r and dest below a folder named after the case, so the encrypted pass
    // does not meet the files of the plain one.
    const std::string caso = password.empty() ? "chiaro" : "cifrato";
    scrivi(percorso(caso + "/r/a.txt"), "a");
    scrivi(percorso(caso + "/r/sub/b.txt"), "b");
    scrivi(percorso(caso + "/r/sub/c.txt"), "c");
    scrivi(percorso(caso + "/r/sub/dentro/d.txt"), "d");
    scrivi(percorso(caso + "/dest/r/sub"), "un file al posto della cartella");
    // Deletion is off because with it the file standing at sub would be removed and the folder
    // could be made.
    auto e = corri({percorso(caso + "/r")}, testo(caso + "/dest"), false, password);
    ASSERT_TRUE(e.ok()) << e.errore();
    EXPECT_EQ(e->copiati, 1u);
    // b.txt, c.txt and dentro/d.txt all depend on sub, yet there is one entry, and it names the
    // folder in the destination instead of a source file. Its reason is the system's text for a
    // path part that is not a folder.
    EXPECT_EQ(e->falliti, (std::vector<std::string>{testo(caso + "/dest/r/sub") + ": " +
                                                   std::make_error_code(std::errc::not_a_directory).message()}));
    EXPECT_EQ(leggi(percorso(caso + "/dest/r/sub")), "un file al posto della cartella");
    EXPECT_EQ(file_sotto(percorso(caso + "/dest")),
              (std::vector<std::string>{password.empty() ? "r/a.txt" : "r/a.txt.age", "r/sub"}));
  }
  strati::imposta_fattore_lavoro_per_test(std::nullopt);
}

}  // namespace
}  // namespace parvex::specchio::test
