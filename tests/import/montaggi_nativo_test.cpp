// Folders on which another file system is mounted, inside what the program
// removes, deletes or writes over: a replaced root, a chain's deletions, a
// mirror's copy. The mounts are made in a mount namespace of the program's
// own run (unshare -m, as root), so they never reach the machine, and the
// case is skipped where none can be made. What the mount holds, and the
// folder a bind mount shows, must come out whole.
#include <gtest/gtest.h>

#include <algorithm>

#include "comune/json.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"
#include "supporto/programma_vero.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

std::string testo_di(const fs::path& p) {
  auto t = pf::leggi_file(p);
  return t ? *t : std::string("<manca>");
}

using test::scrivi;

struct Corsa {
  int codice = -1;
  std::string out, err;
};

class Montaggi : public ::testing::Test {
 protected:
  void SetUp() override {
    ambiente_ = test::ambiente_nella_cartella(t_.percorso());
    sh_ = pf::trova_in_path("sh");
    unshare_ = pf::trova_in_path("unshare");
    if (!sh_ || !unshare_) GTEST_SKIP() << "sh or unshare missing: no mount can be made";
    // A tmpfs and a bind mount in a namespace of their own, or nothing.
    auto prova = esegui(*unshare_, {"-m", *sh_, "-c",
                                    "mkdir -p prova/t prova/b && mount -t tmpfs none prova/t && "
                                    "mount --bind prova/t prova/b"});
    if (prova.codice != 0) GTEST_SKIP() << "no mount namespace with mounts here: " << prova.err;
    fs::remove_all(t_.percorso() / "prova");
  }
  Corsa esegui(const fs::path& programma, const std::vector<std::string>& a) {
    pf::OpzioniProcesso o;
    o.cartella = t_.percorso();
    o.ambiente = ambiente_;
    auto r = pf::esegui_processo(programma, a, o);
    if (!r) return {-1, "", r.errore()};
    return {r->codice, r->uscita, r->errori};
  }
  Corsa parvex(const std::vector<std::string>& a) { return esegui(PARVEX_ESEGUIBILE, a); }
  // The program run after `montaggi` (shell commands in the test's folder),
  // then `dopo`, in a mount namespace of its own: its exit code, its output.
  Corsa parvex_con_montaggi(const std::string& montaggi, const std::vector<std::string>& a,
                            const std::string& dopo = "true") {
    std::vector<std::string> argomenti = {"-m", *sh_, "-c",
                                          "set -e; " + montaggi + "; set +e; \"$0\" \"$@\"; rc=$?; " + dopo +
                                              "; exit $rc",
                                          PARVEX_ESEGUIBILE};
    argomenti.insert(argomenti.end(), a.begin(), a.end());
    return esegui(*unshare_, argomenti);
  }
  std::string esporta(const std::vector<std::string>& opzioni) {
    std::vector<std::string> a = opzioni;
    a.insert(a.end(), {"--esporta", "archivi", "--radici", "app"});
    const Corsa e = parvex(a);
    EXPECT_EQ(e.codice, 0) << e.err;
    if (e.codice != 0) return "";
    return Json::parse(e.out)["archivio"].get<std::string>();
  }
  test::CartellaTemporanea t_;
  std::optional<fs::path> sh_, unshare_;
  test::AmbienteProgramma ambiente_;
};

// A restore that replaces a root empties the old one once the new one
// stands: a bind mount inside it (whose folder lies outside the
// destination) and a tmpfs inside it keep every file, the old root stays
// aside with them, and the result names it; the next restore names it too.
TEST_F(Montaggi, SostituzioneNonEntraInUnAltroFileSystem) {
  for (const bool catena : {false, true}) {
    SCOPED_TRACE(catena ? "catena" : "un archivio");
    fs::remove_all(t_.percorso() / "app");
    fs::remove_all(t_.percorso() / "R");
    fs::remove_all(t_.percorso() / "fuori");
    scrivi(t_.percorso() / "app/a.txt", "nuovo");
    std::string archivio = esporta({"--completo"});
    if (catena) {
      scrivi(t_.percorso() / "app/b.txt", "poi");
      archivio = esporta({"--differenziale", "--base", archivio});
    }
    ASSERT_FALSE(archivio.empty());
    // The earlier copy in the destination, with two folders to mount on.
    scrivi(t_.percorso() / "R/app/vecchio.txt", "vecchio");
    fs::create_directories(t_.percorso() / "R/app/legato");
    fs::create_directories(t_.percorso() / "R/app/sotto/tmp");
    scrivi(t_.percorso() / "fuori/dell_utente.txt", "dell'utente");
    scrivi(t_.percorso() / "fuori/cartella/altro.txt", "altro");

    std::vector<std::string> a = {"--importa", archivio, "--in", "R", "--sostituisci"};
    if (catena) a.push_back("--catena");
    const Corsa r = parvex_con_montaggi(
        "mount --bind fuori R/app/legato; mount -t tmpfs none R/app/sotto/tmp; echo nel-tmpfs > R/app/sotto/tmp/f", a,
        "cat R/app.parvex-vecchia-*/sotto/tmp/f > tmpfs.txt");
    ASSERT_EQ(r.codice, 0) << r.err;
    EXPECT_EQ(testo_di(t_.percorso() / "fuori/dell_utente.txt"), "dell'utente");
    EXPECT_EQ(testo_di(t_.percorso() / "fuori/cartella/altro.txt"), "altro");
    EXPECT_EQ(testo_di(t_.percorso() / "tmpfs.txt"), "nel-tmpfs\n") << "the tmpfs kept its file while mounted";
    EXPECT_EQ(testo_di(t_.percorso() / "R/app/a.txt"), "nuovo");
    EXPECT_FALSE(fs::exists(t_.percorso() / "R/app/vecchio.txt"));

    const Json esito = Json::parse(r.out);
    const auto vecchie = esito["cartelle_vecchie"].get<std::vector<std::string>>();
    ASSERT_EQ(vecchie.size(), 1u) << r.out;
    const fs::path vecchia = t_.percorso() / vecchie[0];  // as given, or made absolute
    EXPECT_EQ(fs::weakly_canonical(vecchia.parent_path()), fs::weakly_canonical(t_.percorso() / "R"));
    EXPECT_EQ(vecchia.filename().string().rfind("app.parvex-vecchia-", 0), 0u) << vecchie[0];
    EXPECT_TRUE(fs::is_directory(vecchia / "legato"));
    EXPECT_FALSE(fs::exists(vecchia / "vecchio.txt")) << "the rest of the old root is removed";
    EXPECT_NE(r.err.find(pf::testo_percorso(fs::path(vecchie[0]) / "legato")), std::string::npos) << r.err;

    // The next restore into that destination names what it finds aside.
    std::vector<std::string> b = {"--importa", archivio, "--in", "R"};
    if (catena) b.push_back("--catena");
    const Corsa poi = parvex(b);
    ASSERT_EQ(poi.codice, 0) << poi.err;
    EXPECT_EQ(Json::parse(poi.out)["cartelle_vecchie"], Json(vecchie));
  }
}

// A chain's deletions and a restore's writing stop at a folder of another
// file system in the destination: the bind-mounted folder keeps the file
// that the chain deleted since and the one the archive holds, and the
// entries refused there are named.
TEST_F(Montaggi, CatenaNonCancellaNeScriveInUnAltroFileSystem) {
  scrivi(t_.percorso() / "app/sub/x.txt", "dell'archivio");
  scrivi(t_.percorso() / "app/sub/y.txt", "dell'archivio");
  scrivi(t_.percorso() / "app/a.txt", "a");
  const std::string pieno = esporta({"--completo"});
  fs::remove(t_.percorso() / "app/sub/x.txt");
  const std::string diff = esporta({"--differenziale", "--base", pieno});
  ASSERT_FALSE(diff.empty());
  fs::create_directories(t_.percorso() / "R/app/sub");
  scrivi(t_.percorso() / "fuori/x.txt", "dell'utente");
  scrivi(t_.percorso() / "fuori/y.txt", "dell'utente");

  const Corsa r = parvex_con_montaggi("mount --bind fuori R/app/sub", {"--importa", diff, "--catena", "--in", "R"});
  ASSERT_EQ(r.codice, 0) << r.err;
  EXPECT_EQ(testo_di(t_.percorso() / "fuori/x.txt"), "dell'utente");
  EXPECT_EQ(testo_di(t_.percorso() / "fuori/y.txt"), "dell'utente");
  EXPECT_EQ(testo_di(t_.percorso() / "R/app/a.txt"), "a");
  const auto rifiutate = Json::parse(r.out)["rifiutate"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(rifiutate.begin(), rifiutate.end(), "dati/app/sub/y.txt: altro_file_system"), rifiutate.end())
      << r.out;
}

// A mirror's deletions stop at a folder of another file system in its
// copy: what the bind-mounted folder holds stays, and the run says why.
TEST_F(Montaggi, SpecchioNonCancellaInUnAltroFileSystem) {
  scrivi(t_.percorso() / "app/a.txt", "a");
  scrivi(t_.percorso() / "app/sub/b.txt", "b");
  ASSERT_EQ(parvex({"--specchio", "M", "--radici", "app"}).codice, 0);
  fs::remove_all(t_.percorso() / "app/sub");
  scrivi(t_.percorso() / "fuori/b.txt", "dell'utente");

  const Corsa r = parvex_con_montaggi("mount --bind fuori M/app/sub", {"--specchio", "M", "--radici", "app"});
  EXPECT_EQ(r.codice, 1) << r.out << r.err;
  EXPECT_EQ(testo_di(t_.percorso() / "fuori/b.txt"), "dell'utente");
  const auto falliti = Json::parse(r.out)["falliti"].get<std::vector<std::string>>();
  ASSERT_EQ(falliti.size(), 1u) << r.out;
  EXPECT_EQ(falliti[0], "M/app/sub/b.txt: altro_file_system: M/app/sub");
}

}  // namespace
}  // namespace parvex
