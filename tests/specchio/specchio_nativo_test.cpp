// The mirror against links on Linux and against the reference age tool.
#include "specchio/banco_specchio.h"

#include <cerrno>
#include <cstring>

#include "strati/age.h"

namespace parvex::specchio::test {
namespace {

using SpecchioNativo = Specchio;

Risultato<EsitoSpecchio> corri(const fs::path& radice, const fs::path& dest, const std::string& password = "") {
  auto ctx = avanzamento_muto();
  return esegui_specchio({radice}, piattaforma::testo_percorso(dest), false, true, password, ctx);
}

TEST_F(SpecchioNativo, CollegamentiNellaRadiceNonSeguiti) {
  scrivi(percorso("fuori/segreto"), "s");
  scrivi(percorso("r/a"), "a");
  fs::create_directory_symlink(percorso("fuori"), percorso("r/cartella"));
  fs::create_symlink(percorso("fuori/segreto"), percorso("r/file"));
  auto e = corri(percorso("r"), percorso("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a"}));
}

TEST_F(SpecchioNativo, RadiceDataComeCollegamento) {
  // The root itself is listed where its link leads: its mirror is neither
  // taken for empty nor deleted.
  scrivi(percorso("vera/a"), "a");
  fs::create_directory_symlink(percorso("vera"), percorso("r"));
  ASSERT_TRUE(corri(percorso("r"), percorso("dest")).ok());
  auto e = corri(percorso("r"), percorso("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->eliminati, 0u);
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/a"}));
}

TEST_F(SpecchioNativo, NessunaScritturaAttraversoUnCollegamento) {
  fs::create_directories(percorso("fuori"));
  scrivi(percorso("r/sub/a.txt"), "a");
  scrivi(percorso("r/b.txt"), "b");
  fs::create_directories(percorso("dest/r"));
  fs::create_directory_symlink(percorso("fuori"), percorso("dest/r/sub"));
  auto e = corri(percorso("r"), percorso("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->copiati, 1u);
  ASSERT_EQ(e->falliti.size(), 1u);
  EXPECT_EQ(e->falliti[0], testo("r/sub/a.txt") + ": collegamento_nel_percorso: " + testo("dest/r/sub"));
  EXPECT_TRUE(fs::is_empty(percorso("fuori")));

  // The root's own subfolder as a link: nothing goes through it either.
  fs::create_directories(percorso("dest2"));
  fs::create_directory_symlink(percorso("fuori"), percorso("dest2/r"));
  auto e2 = corri(percorso("r"), percorso("dest2"));
  ASSERT_TRUE(e2.ok());
  EXPECT_EQ(e2->copiati, 0u);
  EXPECT_EQ(e2->falliti, (std::vector<std::string>{testo("dest2/r") + ": collegamento_nel_percorso: " +
                                                   testo("dest2/r")}));
  EXPECT_TRUE(fs::is_empty(percorso("fuori")));
}

// A link where a root's copy folder should be: the preview neither lists
// the files behind it as to delete nor counts the root's files as to copy,
// and names the folder, as the run does, which goes nowhere through it.
TEST_F(SpecchioNativo, AnteprimaComeLaCorsaConUnCollegamentoAlPostoDellaCopia) {
  scrivi(percorso("fuori/vecchio"), "v");
  scrivi(percorso("r/a"), "a");
  fs::create_directories(percorso("dest"));
  fs::create_directory_symlink(percorso("fuori"), percorso("dest/r"));
  const std::vector<std::string> riga{testo("dest/r") + ": collegamento_nel_percorso: " + testo("dest/r")};
  auto ctx = avanzamento_muto();
  auto a = anteprima_verificata({percorso("r")}, testo("dest"), false, false, ctx);
  ASSERT_TRUE(a.ok()) << a.errore();
  EXPECT_TRUE(a->da_eliminare.empty());
  EXPECT_EQ(a->nuovi + a->aggiornati, 0u);
  EXPECT_EQ(a->illeggibili, riga);
  auto e = corri(percorso("r"), percorso("dest"));
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->copiati, 0u);
  EXPECT_EQ(e->eliminati, 0u);
  EXPECT_EQ(e->falliti, riga);
  EXPECT_EQ(file_sotto(percorso("fuori")), std::vector<std::string>{"vecchio"});
}

TEST_F(SpecchioNativo, NessunaEliminazioneAttraversoUnCollegamento) {
  scrivi(percorso("fuori/x"), "x");
  scrivi(percorso("r/a"), "a");
  ASSERT_TRUE(corri(percorso("r"), percorso("dest")).ok());
  fs::create_directory_symlink(percorso("fuori"), percorso("dest/r/link"));
  auto e = corri(percorso("r"), percorso("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->eliminati, 0u);
  EXPECT_TRUE(fs::exists(percorso("fuori/x")));
}

TEST_F(SpecchioNativo, CartellaDalPercorsoTroppoLungoNonPerdeLeCopie) {
  // A root deep in the tree holds folders whose full path is longer than
  // the system opens; their copies, at shorter paths, stay.
  const std::string nome(200, 'n');
  fs::path radice = percorso("lontana");
  for (int i = 0; i < 10; ++i) radice /= nome;
  radice /= "r";
  scrivi(radice / "vicino.txt", "v");
  fs::path profondo;
  for (int i = 0; i < 11; ++i) profondo /= nome;
  struct Ritorno {
    fs::path cartella = fs::current_path();
    ~Ritorno() { fs::current_path(cartella); }
  } ritorno;
  // Only a path relative to a folder near it reaches there.
  fs::current_path(radice);
  fs::create_directories(profondo);
  {
    auto f = piattaforma::File::apri(profondo / "f.txt", piattaforma::File::Modo::crea_o_tronca);
    ASSERT_TRUE(f.ok()) << f.errore();
    ASSERT_TRUE(f->scrivi("f", 1).ok());
  }
  fs::current_path(ritorno.cartella);
  // The copies of an earlier run, when the root was nearer.
  scrivi(percorso("dest/r/vicino.txt"), "v");
  scrivi(percorso("dest/r") / profondo / "f.txt", "f");

  auto e = corri(radice, percorso("dest"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->eliminati, 0u);
  ASSERT_EQ(e->falliti.size(), 1u);
  EXPECT_NE(e->falliti[0].find(": cartella_illeggibile: " + std::string(std::strerror(ENAMETOOLONG))),
            std::string::npos)
      << e->falliti[0];
  EXPECT_TRUE(fs::exists(percorso("dest/r") / profondo / "f.txt"));

  // The folder's own cleanup cannot reach so deep either.
  fs::current_path(radice);
  fs::remove_all(*profondo.begin());
}

// Names that are not valid UTF-8 keep their bytes, in a plain mirror and
// through an encrypted one and its decryption.
TEST_F(SpecchioNativo, NomiNonUtf8TenutiEsatti) {
  scrivi(percorso("r/a\xff.txt"), "primo");
  scrivi(percorso("r/c\xfe/d.txt"), "sotto");
  const std::vector<std::string> attesi{"r/a\xff.txt", "r/c\xfe/d.txt"};
  ASSERT_TRUE(corri(percorso("r"), percorso("chiaro")).ok());
  EXPECT_EQ(file_sotto(percorso("chiaro")), attesi);
  ASSERT_TRUE(corri(percorso("r"), percorso("cifrato"), "pw").ok());
  auto ctx = avanzamento_muto();
  auto d = decifra_specchio(piattaforma::testo_percorso(percorso("cifrato")),
                            piattaforma::testo_percorso(percorso("decifrato")), "pw", ctx);
  ASSERT_TRUE(d.ok()) << d.errore();
  EXPECT_TRUE(d->falliti.empty());
  EXPECT_EQ(file_sotto(percorso("decifrato")), attesi);
  auto letto = piattaforma::leggi_file(percorso("decifrato/r/a\xff.txt"));
  ASSERT_TRUE(letto.ok()) << letto.errore();
  EXPECT_EQ(*letto, "primo");
}

TEST_F(SpecchioNativo, DecifratoDallAgeDiRiferimento) {
  const auto age = piattaforma::trova_in_path("age");
  const auto python = piattaforma::trova_in_path("python3");
  const fs::path pty = fs::path(PARVEX_SORGENTE) / "scripts" / "age_pty.py";
  if (!age || !python || !fs::exists(pty)) GTEST_SKIP() << "age, python3 or the pty wrapper missing";
  // The mirror's own work factor, not a test one: the file must carry 18.
  strati::imposta_fattore_lavoro_per_test(std::nullopt);
  const std::string contenuto = std::string(70000, 'z') + "fine";
  scrivi(percorso("r/dati.bin"), contenuto);
  auto e = corri(percorso("r"), percorso("dest"), "parola d'ordine");
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(e->copiati, 1u) << (e->falliti.empty() ? "" : e->falliti[0]);
  const std::string cifrato = leggi(percorso("dest/r/dati.bin.age"));
  EXPECT_NE(cifrato.find("-> scrypt "), std::string::npos);
  EXPECT_NE(cifrato.find(" 18\n"), std::string::npos) << "default work factor for passphrases";
  auto p = piattaforma::esegui_processo(
      *python, {piattaforma::testo_percorso(pty), "--passphrase", "parola d'ordine", "--", piattaforma::testo_percorso(*age),
                "-d", "-o", testo("uscita"), testo("dest/r/dati.bin.age")});
  ASSERT_TRUE(p.ok()) << p.errore();
  EXPECT_EQ(p->codice, 0) << p->errori << p->uscita;
  EXPECT_EQ(leggi(percorso("uscita")), contenuto);
}

}  // namespace
}  // namespace parvex::specchio::test
