/*
 * Tests a mirror written as age files and its decryption into a plain folder, with real files in a
 * temporary folder. The usual path is sources under r, encrypted copies under dest, then plain
 * files under chiaro; many tests damage, rename or add files between the two steps, then look at
 * the counts, the failure list and what lies on disk. The work factor, memory limit, derivation
 * budget and stop flag are set through free functions and outlive a single test, so they are put
 * back afterwards. Some tests call the internal memory bound and the name check directly.
 */
#include "specchio/banco_specchio.h"
#include "specchio/interno.h"
#include "strati/age.h"
#include "piattaforma/memoria.h"

#include <atomic>
#include <thread>

namespace parvex::specchio::test {
namespace {

// Runs the round trip with a cheap key derivation: at work factor 10 scrypt takes 1 MiB, against
// 16 MiB at 14, so tests with many files stay quick. Both helpers default to the same passphrase,
// so a test that gives none gets a matching pair.
class Cifrato : public Specchio {
 protected:
  void SetUp() override {
    Specchio::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
  }
  // Undone in the reverse order of SetUp. gtest runs this after a failed ASSERT too, so the low
  // factor does not reach later tests.
  void TearDown() override {
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    Specchio::TearDown();
  }
  // Mirrors r into dest with deletion on, so a test that expects zero deletions shows that the run
  // chose to keep a file. A refusal is an error of the whole run; single files that fail are
  // listed in falliti of a good result.
  Risultato<EsitoSpecchio> cifra(const std::string& password = "segreta") {
    auto ctx = avanzamento_muto();
    return esegui_specchio({percorso("r")}, testo("dest"), false, true, password, ctx);
  }
  // The origin is passed as text, so a test can decrypt the mirror, one folder of it or a folder
  // built by hand.
  Risultato<EsitoSpecchio> decifra(const std::string& origine, const std::string& password = "segreta") {
    auto ctx = avanzamento_muto();
    return decifra_specchio(origine, testo("chiaro"), password, ctx);
  }
};

TEST_F(Cifrato, AndataERitorno) {
  scrivi(percorso("r/a.txt"), "alfa", ORA);
  // age seals its payload in chunks of 64 KiB: this size gives three full chunks and a last one of
  // 7 bytes. The empty file below covers the other end.
  scrivi(percorso("r/sub/b.bin"), std::string(3 * 65536 + 7, 'b'), ORA - 5);
  scrivi(percorso("r/vuoto"), "", ORA);
  auto e = cifra();
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->copiati, 3u);
  // Plain bytes are counted, not the larger encrypted size: 4 + 196608 + 7 + 0 = 196619.
  EXPECT_EQ(e->bytes_scritti, 4u + 3 * 65536 + 7);
  // gtest evaluates the streamed text only when the check fails, so falliti[0] is read only if the
  // list has an element.
  EXPECT_TRUE(e->falliti.empty()) << e->falliti[0];
  EXPECT_EQ(file_sotto(percorso("dest")),
            (std::vector<std::string>{"r/a.txt.age", "r/sub/b.bin.age", "r/vuoto.age"}));
  // The encrypted copy carries the source's time, since that is what the next run compares.
  EXPECT_EQ(modificato(percorso("dest/r/sub/b.bin.age")), ORA - 5);
  EXPECT_NE(leggi(percorso("dest/r/a.txt.age")).find("age-encryption.org/v1"), std::string::npos);

  // Unchanged by time alone; a file whose second moved is written again.
  scrivi(percorso("r/a.txt"), "ALFA!", ORA);
  // The size of an encrypted copy differs from its source's and cannot be compared with it. So
  // a.txt, now 5 bytes instead of 4 but in the same second, is skipped, and only this file counts.
  scrivi(percorso("r/vuoto"), "", ORA + 1);
  auto di_nuovo = cifra();
  ASSERT_TRUE(di_nuovo.ok());
  EXPECT_EQ(di_nuovo->copiati, 1u);

  Registratore reg;
  auto d = decifra_specchio(testo("dest"), testo("chiaro"), "segreta", reg.ctx);
  ASSERT_TRUE(d.ok()) << d.errore();
  EXPECT_EQ(d->copiati, 3u);
  EXPECT_EQ(d->bytes_scritti, 4u + 3 * 65536 + 7);
  // Decryption reports the destination itself, where a mirror run reports one folder for each
  // root.
  EXPECT_EQ(d->cartelle, (std::vector<std::string>{testo("chiaro")}));
  EXPECT_FALSE(d->fermato);
  EXPECT_EQ(file_sotto(percorso("chiaro")), (std::vector<std::string>{"r/a.txt", "r/sub/b.bin", "r/vuoto"}));
  // Still the first text: ALFA! kept the old second and was never encrypted.
  EXPECT_EQ(leggi(percorso("chiaro/r/a.txt")), "alfa");
  EXPECT_EQ(leggi(percorso("chiaro/r/sub/b.bin")), std::string(3 * 65536 + 7, 'b'));
  EXPECT_EQ(reg.fasi(), (std::vector<std::string>{"analisi", "archiviazione", "chiusura"}));
  EXPECT_EQ(reg.ricevuti.back().file, 3u);
  EXPECT_EQ(reg.ricevuti.back().file_totali, 3u);
  // Decrypted content stays private to its owner: the mask must find no group or other bit.
  // Windows does not express access through these bits, so the check is left out there.
  if (!piattaforma::sistema_windows()) {
    const auto permessi = fs::status(percorso("chiaro/r/a.txt")).permissions();
    EXPECT_EQ(permessi & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
}

TEST_F(Cifrato, AvanziDiUnaDecifraturaInterrotta) {
  // What a decryption killed mid-file leaves: temporary files of plain
  // content beside the files it writes. The next one takes them away.
  scrivi(percorso("r/a.txt"), "alfa");
  scrivi(percorso("r/sub/b.txt"), "beta");
  ASSERT_TRUE(cifra().ok());
  // The pattern is .parvex-, twelve hexadecimal digits, a number and .tmp. One leftover lies in
  // each folder the decryption writes into, so the cleaning has to reach below the top folder.
  const std::vector<std::string> avanzi = {"chiaro/r/.parvex-0123456789ab-0.tmp",
                                           "chiaro/r/sub/.parvex-fedcba987654-3.tmp"};
  for (const auto& a : avanzi) scrivi(percorso(a), "mezzo file");
  scrivi(percorso("chiaro/r/.parvex-nota.tmp"), "not ours: the name differs");
  scrivi(percorso("chiaro/altro/.parvex-0123456789ab-1.tmp"), "a folder this decryption does not write into");

  auto d = decifra(testo("dest"));
  ASSERT_TRUE(d.ok()) << d.errore();
  EXPECT_TRUE(d->falliti.empty());
  EXPECT_EQ(file_sotto(percorso("chiaro")),
            (std::vector<std::string>{"altro/.parvex-0123456789ab-1.tmp", "r/.parvex-nota.tmp", "r/a.txt",
                                      "r/sub/b.txt"}));
}

TEST_F(Cifrato, SuUnoSpecchioInChiaro) {
  // The plain copy has the content, size and time of its source, yet the encrypted run still
  // writes its own a.age beside it. The opposite change, plain over encrypted, does delete the
  // .age copy (see InChiaroSuUnoSpecchioCifrato).
  scrivi(percorso("r/a"), "x");
  scrivi(percorso("dest/r/a"), "x");
  auto e = cifra();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->copiati, 1u);
  EXPECT_EQ(e->eliminati, 0u) << "the plain copy still stands for a source file";
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a", "r/a.age"}));
}

TEST_F(Cifrato, PasswordErrata) {
  scrivi(percorso("r/d/a"), "x");
  scrivi(percorso("r/b"), "x");
  ASSERT_TRUE(cifra().ok());
  auto d = decifra(testo("dest"), "sbagliata");
  // A wrong passphrase is a failure of each file, not of the run, so the result is good and the
  // reasons are in falliti.
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->copiati, 0u);
  ASSERT_EQ(d->falliti.size(), 2u);
  std::sort(d->falliti.begin(), d->falliti.end());
  EXPECT_EQ(d->falliti[0], testo_chiave("dest", "r/b.age") + ": password_errata_o_archivio_corrotto");
  // Folders are made even though no file in them could be decrypted; only files are held back
  // until their content is verified.
  EXPECT_TRUE(fs::is_directory(percorso("chiaro/r/d")));
  EXPECT_TRUE(file_sotto(percorso("chiaro")).empty());
}

TEST_F(Cifrato, FileInChiaroNomiSenzaAgeEDoppioni) {
  scrivi(percorso("r/x"), "primo");
  scrivi(percorso("r/y"), "secondo");
  ASSERT_TRUE(cifra().ok());
  fs::create_directories(percorso("o"));
  // Two names that lead to the same plain file: a has no suffix to drop, a.age loses its own, and
  // both write chiaro/a. Both count as copied, which with senza_suffisso makes 3. The result must
  // follow key order, not the order in which the workers finish.
  fs::copy_file(percorso("dest/r/x.age"), percorso("o/a"));
  fs::copy_file(percorso("dest/r/y.age"), percorso("o/a.age"));
  // The content decides, not the name: an age file without the suffix is decrypted under its whole
  // name.
  fs::copy_file(percorso("dest/r/x.age"), percorso("o/senza_suffisso"));
  scrivi(percorso("o/testo.age"), "non sono age");
  auto d = decifra(testo("o"));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->copiati, 3u);
  ASSERT_EQ(d->falliti.size(), 1u);
  EXPECT_EQ(d->falliti[0], testo("o/testo.age") + ": file_non_valido: intestazione troncata")
      << "the reader's plain reason, without its internal code";
  EXPECT_EQ(leggi(percorso("chiaro/a")), "secondo") << "a.age comes later in key order";
  EXPECT_EQ(leggi(percorso("chiaro/senza_suffisso")), "primo");
  EXPECT_FALSE(fs::exists(percorso("chiaro/testo")));
}

TEST_F(Cifrato, DanneggiatoAMetaNonLasciaNulla) {
  scrivi(percorso("r/lungo"), std::string(200000, 'l'));
  ASSERT_TRUE(cifra().ok());
  std::string age = leggi(percorso("dest/r/lungo.age"));
  fs::create_directories(percorso("o"));
  // 200000 bytes are three chunks of 65536 and a last one of 3392. Cutting 1000 bytes leaves the
  // header and the first three chunks intact, so the damage shows only in the last chunk, after
  // much of the content has already been decrypted.
  scrivi(percorso("o/lungo.age"), age.substr(0, age.size() - 1000));
  scrivi(percorso("chiaro/lungo"), "vecchio");
  auto d = decifra(testo("o"));
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->falliti.size(), 1u);
  EXPECT_NE(d->falliti[0].find("copia_fallita: age_payload_corrotto"), std::string::npos) << d->falliti[0];
  EXPECT_EQ(leggi(percorso("chiaro/lungo")), "vecchio") << "the truncated content never replaces a file";
  // The listing would also show a temporary file, so this proves that the partial output was
  // removed.
  EXPECT_EQ(file_sotto(percorso("chiaro")), (std::vector<std::string>{"lungo"}));
}

TEST_F(Cifrato, OrigineVuotaMancanteOStop) {
  fs::create_directories(percorso("vuota"));
  Registratore reg;
  auto d = decifra_specchio(testo("vuota"), testo("chiaro"), "p", reg.ctx);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->copiati, 0u);
  EXPECT_EQ(reg.fasi(), (std::vector<std::string>{"analisi", "archiviazione", "chiusura"}));

  scrivi(percorso("file"), "x");
  // A missing folder, a file in place of a folder and an empty text get the same answer, and the
  // destination must not be created for them.
  for (const std::string& o : {testo("manca"), testo("file"), std::string()}) {
    auto m = decifra_specchio(o, testo("nuova"), "p", reg.ctx);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.errore(), "origine_non_trovata");
  }
  EXPECT_FALSE(fs::exists(percorso("nuova")));
  auto vuota = decifra_specchio(testo("vuota"), "", "p", reg.ctx);
  ASSERT_FALSE(vuota.ok());
  EXPECT_EQ(vuota.errore(), "destinazione_vuota");

  // A stop during the listing: the listing is not taken for the whole mirror.
  scrivi(percorso("r/a"), "x");
  ASSERT_TRUE(cifra().ok());
  imposta_stop(true);
  auto f = decifra(testo("dest"));
  ASSERT_TRUE(f.ok());
  // A stop is not an error: the result is good, with fermato set, so a caller has to look at that
  // field before taking zero copies for an empty mirror.
  EXPECT_TRUE(f->fermato);
  EXPECT_EQ(f->copiati, 0u);
}

// A decryption into the encrypted mirror itself, or a folder inside it,
// would leave the plain files beside the ".age" ones for every later run
// to keep: it is refused before anything is written. Beside the mirror it
// goes on.
TEST_F(Cifrato, DentroLoSpecchioRifiutata) {
  scrivi(percorso("r/a.txt"), "alfa", ORA);
  ASSERT_TRUE(cifra().ok());
  const std::vector<std::string> prima = file_sotto(percorso("dest"));
  struct Caso {
    std::string origine, destinazione;
  };
  // In order: the mirror itself, a new folder in it, a folder that already exists there, a folder
  // below a part of the mirror, and a path that only leads inside once its .. is resolved, with a
  // trailing slash on the origin.
  const std::vector<Caso> casi = {
      {testo("dest"), testo("dest")},
      {testo("dest"), testo("dest/chiaro")},
      {testo("dest"), testo("dest/r")},
      {testo("dest/r"), testo("dest/r/sotto")},
      {testo("dest") + "/", testo("dest/r/../chiaro")},
  };
  for (const auto& c : casi) {
    auto ctx = avanzamento_muto();
    auto d = decifra_specchio(c.origine, c.destinazione, "segreta", ctx);
    ASSERT_FALSE(d.ok()) << c.destinazione;
    EXPECT_EQ(Errore{d.errore()}.codice(), "destinazione_dentro_origine") << d.errore();
    // The same listing as before the attempt shows that the refusal comes ahead of the first
    // write.
    EXPECT_EQ(file_sotto(percorso("dest")), prima) << c.destinazione;
    EXPECT_FALSE(fs::exists(percorso("dest/chiaro"))) << c.destinazione;
  }
  auto ctx = avanzamento_muto();
  // Keys are relative to the origin given, here dest/r, so a.txt lands directly in dest-chiaro
  // with no r level.
  auto fuori = decifra_specchio(testo("dest/r"), testo("dest-chiaro"), "segreta", ctx);
  ASSERT_TRUE(fuori.ok()) << fuori.errore();
  EXPECT_EQ(leggi(percorso("dest-chiaro/a.txt")), "alfa");
}

TEST_F(Cifrato, FallitiInOrdineDiPercorso) {
  // Files that fail at once (not age) after files that fail only after a
  // derivation (wrong passphrase): the workers end in the other order.
  for (int i = 0; i < 6; ++i) scrivi(percorso("r/a" + std::to_string(i)), "x");
  // The higher factor makes the a files slow to fail, while the z files are rejected at their
  // header. A list filled in order of completion would then tend to begin with z.
  strati::imposta_fattore_lavoro_per_test(14);
  ASSERT_TRUE(cifra().ok());
  for (int i = 0; i < 6; ++i) scrivi(percorso("dest/r/z" + std::to_string(i)), "non age");
  std::vector<std::string> prima;
  for (int volta = 0; volta < 2; ++volta) {
    auto d = decifra(testo("dest"), "sbagliata");
    ASSERT_TRUE(d.ok());
    // Six wrong passphrases and six files that are not age.
    ASSERT_EQ(d->falliti.size(), 12u);
    EXPECT_TRUE(std::is_sorted(d->falliti.begin(), d->falliti.end())) << d->falliti[0];
    EXPECT_EQ(d->falliti[0], testo_chiave("dest", "r/a0.age") + ": password_errata_o_archivio_corrotto");
    if (volta == 1) {
      EXPECT_EQ(d->falliti, prima) << "two runs give the same list";
    }
    prima = d->falliti;
  }
}

TEST_F(Cifrato, AvanziDiUnaCorsaInterrottaSaltati) {
  scrivi(percorso("r/a"), "alfa");
  ASSERT_TRUE(cifra().ok());
  // Files without .age are tried as well, so if this leftover were not skipped by its name it
  // would appear in falliti.
  scrivi(percorso("dest/r/.parvex-0123456789ab-5.tmp"), "mezza copia cifrata");
  auto d = decifra(testo("dest"));
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->falliti.empty()) << d->falliti[0];
  EXPECT_EQ(file_sotto(percorso("chiaro")), (std::vector<std::string>{"r/a"}));
}

// scrypt at work factor 14 takes 16 MiB, a block large enough to come from
// the system, where the test limit applies.
class CifratoInMemoria : public Cifrato {
 protected:
  static constexpr std::uint64_t MIB = 1 << 20;
  // The factor has to be raised after the base SetUp, which sets it to 10.
  void SetUp() override {
    Cifrato::SetUp();
    strati::imposta_fattore_lavoro_per_test(14);
  }
  // The limit is lifted first, so the rest of the cleanup does not run under it, and also when an
  // ASSERT has ended the test early.
  void TearDown() override {
    piattaforma::limita_memoria_per_test(std::nullopt);
    Cifrato::TearDown();
  }
};

TEST_F(CifratoInMemoria, DerivazioniEntroLaMemoria) {
  for (int i = 0; i < 8; ++i) scrivi(percorso("r/f" + std::to_string(i)), std::string(100, 'a' + i));
  // Room for two derivations, of which the bound lets one run at a time;
  // eight at once would fail.
  piattaforma::limita_memoria_per_test(40 * MIB);
  // The bound is half of the 40 MiB, 20 MiB: one derivation of 16 MiB fits and a second would make
  // 32. The others wait for their turn instead of failing, so all eight files must succeed.
  auto e = cifra();
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_TRUE(e->falliti.empty()) << e->falliti[0];
  EXPECT_EQ(e->copiati, 8u);
  auto d = decifra(testo("dest"));
  ASSERT_TRUE(d.ok()) << d.errore();
  EXPECT_TRUE(d->falliti.empty()) << d->falliti[0];
  EXPECT_EQ(d->copiati, 8u);
  EXPECT_EQ(leggi(percorso("chiaro/r/f7")), std::string(100, 'h'));
}

TEST_F(CifratoInMemoria, MemoriaCheNonBastaNonEUnaPasswordErrata) {
  scrivi(percorso("r/a"), "alfa");
  scrivi(percorso("r/b"), "beta");
  ASSERT_TRUE(cifra().ok());
  // Set only after the encryption, which needs its 16 MiB. With 8 MiB even a single derivation
  // cannot get its block, and the reason must say so, because a user told of a wrong passphrase
  // would look in the wrong place.
  piattaforma::limita_memoria_per_test(8 * MIB);
  auto d = decifra(testo("dest"));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->copiati, 0u);
  EXPECT_EQ(d->falliti, (std::vector<std::string>{
                            testo_chiave("dest", "r/a.age") + ": memoria_insufficiente: servono 16 MiB per derivare la chiave",
                            testo_chiave("dest", "r/b.age") + ": memoria_insufficiente: servono 16 MiB per derivare la chiave"}));
  scrivi(percorso("r/c"), "gamma");
  auto e = cifra();
  ASSERT_TRUE(e.ok());
  // Only c is listed: a and b are unchanged and need no derivation. Encryption names the source
  // file, where decryption names the .age file.
  EXPECT_EQ(e->falliti, (std::vector<std::string>{
                            testo("r/c") + ": cifratura_fallita: memoria_insufficiente: servono 16 MiB per derivare la chiave"}));
}

TEST(MemoriaDerivazioni, DentroLaMetaDelDisponibile) {
  // Four derivations of 10 bytes within 25 (half of 50): two at a time. Each
  // holds its permit until two have been seen at once (however the threads
  // come), so that the second is sure to be let in beside the first; the
  // one-minute limit only keeps a bound that lets one in at a time from
  // hanging the test.
  interno::MemoriaDerivazioni m(50);
  EXPECT_EQ(m.bilancio(), 25u);
  std::atomic<int> in_volo{0}, massimo{0};
  std::vector<std::thread> fili;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int i = 0; i < 4; ++i)
    fili.emplace_back([&] {
      // The permit is held until the end of the lambda. Its constructor waits while another 10
      // bytes would pass the bound: 10 + 10 = 20 fits in 25, a third would make 30.
      interno::MemoriaDerivazioni::Permesso p(m, 10, false);
      const int ora = ++in_volo;
      int atteso = massimo.load();
      // Raises massimo to ora unless another thread has stored a higher value; a failed exchange
      // reloads atteso, so the comparison is made again with the current value.
      while (ora > atteso && !massimo.compare_exchange_weak(atteso, ora)) {
      }
      while (massimo.load() < 2 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Time for a third thread to come in if the bound let it, which would take massimo to 3.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Lowered while the permit is still held, so in_volo never counts a thread whose permit has
      // already gone to another.
      --in_volo;
    });
  for (auto& f : fili) f.join();
  EXPECT_EQ(massimo.load(), 2);
  // One that needs more than the whole bound still goes, alone.
  interno::MemoriaDerivazioni::Permesso grande(m, 1000, false);
  // If a request above the bound waited for room it would wait forever, so it is admitted when
  // nobody else holds a permit.
  EXPECT_FALSE(grande.in_compagnia());
  EXPECT_TRUE(piattaforma::memoria_disponibile().has_value()) << "the system tells its memory";
}

TEST(MemoriaDerivazioni, EntroUnBilancioFisso) {
  // However much the system has, or when it tells nothing: the fixed bound.
  constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
  // The bound is the smaller of half the memory and the fixed budget. Half of 5 GiB, 2.5 GiB, is
  // still enough to reach the budget, while the 3 GiB case below gives 1.5 GiB.
  const std::optional<std::uint64_t> casi[] = {64 * GIB, 5 * GIB, std::nullopt};
  for (const auto& disponibile : casi)
    EXPECT_EQ(interno::MemoriaDerivazioni(disponibile).bilancio(), interno::BILANCIO_DERIVAZIONI)
        << disponibile.value_or(0);
  EXPECT_EQ(interno::MemoriaDerivazioni(3 * GIB).bilancio(), 3 * GIB / 2) << "half of less";
  // Eight derivations at the writers' factor fit: a full pool keeps going.
  EXPECT_LE(8 * strati::memoria_scrypt(strati::LOG2_N_PREDEFINITO), interno::BILANCIO_DERIVAZIONI);
}

// A foreign folder whose files each ask for a costly derivation: the blocks
// the derivations take stay within the bound, whatever the system has, and
// every file is still decrypted.
TEST_F(CifratoInMemoria, CartellaOstileEntroIlBilancio) {
  constexpr int FILE = 12;
  for (int i = 0; i < FILE; ++i) scrivi(percorso("r/f" + std::to_string(i)), std::string(200, 'a' + i));
  ASSERT_TRUE(cifra().ok());
  // Room for two derivations of 16 MiB at a time.
  interno::imposta_bilancio_derivazioni_per_test(40 * MIB);
  (void)piattaforma::picco_blocchi_grandi_per_test();
  auto d = decifra(testo("dest"));
  // The peak is read and the budget put back before the first ASSERT, which could otherwise return
  // early and leave the small budget to later tests.
  const std::uint64_t picco = piattaforma::picco_blocchi_grandi_per_test();
  interno::imposta_bilancio_derivazioni_per_test(std::nullopt);
  ASSERT_TRUE(d.ok()) << d.errore();
  EXPECT_TRUE(d->falliti.empty()) << d->falliti[0];
  EXPECT_EQ(d->copiati, static_cast<std::uint64_t>(FILE));
  EXPECT_EQ(leggi(percorso("chiaro/r/f11")), std::string(200, 'a' + 11));
  // The lower limit keeps the upper one from passing on a peak that measured nothing. Two blocks
  // make 32 MiB; a third would make 48 and break the limit of 40.
  EXPECT_GE(picco, strati::memoria_scrypt(14)) << "the derivations took their blocks";
  EXPECT_LE(picco, 40 * MIB) << "peak of the derivations' blocks, bytes";
}

TEST(NomeSicuro, SoloNomiSemplici) {
  struct Caso {
    const char* nome;
    bool sicuro;
  };
  // A name is accepted only if each of its parts is an ordinary one: a trailing slash leaves an
  // empty last part, and . or .. is refused wherever it stands, even where the path would end up
  // inside.
  std::vector<Caso> casi = {{"a/b.txt", true}, {"x", true}, {"", false},  {"a/", false},
                            {"..", false},     {"a/../b", false}, {"./a", false}};
  // Windows reserves device names in either letter case and also with an extension, but only COM1
  // to COM9, so COM10 is ordinary. A colon opens a stream or a drive, and a final dot or space is
  // dropped by the system, so the file would get another name.
  if (piattaforma::sistema_windows())
    casi.insert(casi.end(), {{"CON", false}, {"d/nul.txt", false}, {"com1", false}, {"COM10", true},
                             {"a:flusso", false}, {"punto.", false}, {"spazio ", false}, {"C:\\x", false},
                             {"\\\\srv\\s\\x", false}});
  else
    casi.insert(casi.end(), {{"/etc/x", false}, {"CON", true}});
  for (const auto& c : casi)
    EXPECT_EQ(interno::nome_sicuro(piattaforma::percorso_da_testo(c.nome)), c.sicuro) << c.nome;
}

}  // namespace
}  // namespace parvex::specchio::test
