// Faults a user meets on the command line: output a script cannot parse, a
// console that writes into the caller's pipe, refusals no one hears of, a
// user name that is not the user's, a broken link taken for an archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "archivio/manifesto.h"
#include "comune/json.h"
#include "piattaforma/piattaforma.h"
#include "riga_comando/avvio.h"
#include "riga_comando/esegui_parvex.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"
#include "supporto/costruttore_archivi.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

std::vector<std::string> righe(const std::string& t) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t j = t.find('\n', i);
    out.push_back(t.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::string testo_di(const fs::path& p) {
  auto t = pf::leggi_file(p);
  return t ? *t : std::string();
}

using test::scrivi;

void eseguibile(const fs::path& p, const std::string& s) {
  scrivi(p, s);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

class ComeUtente : public RigaDiComando {
 protected:
  // The program as the unprivileged user nobody, with $USER still saying
  // root as su and setpriv leave it. The test's folder is opened to it.
  Uscita come_nessuno(const std::vector<std::string>& a) {
    fs::permissions(t_.percorso(), fs::perms::all);
    auto setpriv = pf::trova_in_path("setpriv");
    if (!setpriv) return {-1, "", "setpriv missing"};
    std::vector<std::string> argomenti{"--reuid=65534", "--regid=65534", "--clear-groups", "--", PARVEX_ESEGUIBILE};
    argomenti.insert(argomenti.end(), a.begin(), a.end());
    pf::OpzioniProcesso o;
    o.cartella = t_.percorso();
    o.ambiente = ambiente_;
    o.ambiente.push_back({"USER", "root"});
    o.ambiente.push_back({"USERNAME", std::nullopt});
    auto r = pf::esegui_processo(*setpriv, argomenti, o);
    if (!r) return {-1, "", r.errore()};
    return {r->codice, r->uscita, r->errori};
  }
};

// The modes that print JSON keep their log lines off standard output, so a
// script can parse it even when the operation warns.
TEST_F(ComeUtente, UscitaSoloJsonAncheConAvvisi) {
  // An export that cannot read one of its files (run as a user who may not).
  scrivi(t_.percorso() / "A/chiuso.txt", "segreto");
  scrivi(t_.percorso() / "A/aperto.txt", "x");
  fs::permissions(t_.percorso() / "A/chiuso.txt", fs::perms::owner_read);
  fs::create_directories(t_.percorso() / "D");
  fs::permissions(t_.percorso() / "D", fs::perms::all);
  const Uscita e = come_nessuno({"--completo", "--esporta", "D", "--radici", "A"});
  ASSERT_EQ(e.codice, 0) << e.err;
  EXPECT_NO_THROW({ const Json analizzato = Json::parse(e.out); }) << e.out;
  EXPECT_NE(e.err.find("[avviso] esporta: "), std::string::npos) << e.err;

  // An import that refuses an entry: told on standard error and among the
  // manual steps, the JSON keys as they are.
  ManifestoLetto m = test::manifesto_di_prova("2024-05-31_18-07");
  m.radici = {RadiceLetta{"app", "C:\\dev\\app", std::nullopt, {}}};
  m.indice.clear();
  test::scrivi_archivio(t_.percorso() / "ostile.tar.gz",
                        test::CostruttoreTar()
                            .manifesto(test::testo_manifesto(m))
                            .file("dati/app/../../fuori.txt", "male")
                            .file("dati/app/ok.txt", "ok")
                            .tar(),
                        "");
  const Uscita i = esegui({"--importa", "ostile.tar.gz", "--in", "R"});
  ASSERT_EQ(i.codice, 0) << i.err;
  const Json j = Json::parse(i.out);
  EXPECT_EQ(j["file_estratti"], 1);
  EXPECT_EQ(j.size(), 9u);
  EXPECT_EQ(j["rifiutate"], Json::array({"dati/app/../../fuori.txt: fuori_dalla_cartella"}));
  const auto passi = j["da_fare_a_mano"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(passi.begin(), passi.end(), "voci_rifiutate:1"), passi.end()) << i.out;
  EXPECT_NE(i.err.find("[avviso] importa: 1 voci rifiutate"), std::string::npos) << i.err;
  EXPECT_NE(i.err.find("\"dati/app/../../fuori.txt: fuori_dalla_cartella\""), std::string::npos) << i.err;
  EXPECT_FALSE(fs::exists(t_.percorso() / "fuori.txt"));
}

// A replaced root that holds a read-only folder (as Go's module cache
// makes them) cannot be removed by its owner once the new one stands: the
// old root stays aside, and the restore names it, as the next one does.
TEST_F(ComeUtente, RadiceVecchiaNonCancellabileNominata) {
  auto chown = pf::trova_in_path("chown");
  if (!chown) GTEST_SKIP() << "chown missing";
  ManifestoLetto m = test::manifesto_di_prova("2024-05-31_18-07");
  m.radici = {RadiceLetta{"app", "C:\\dev\\app", std::nullopt, {}}};
  m.indice.clear();
  test::scrivi_archivio(t_.percorso() / "a.tar.gz",
                        test::CostruttoreTar().manifesto(test::testo_manifesto(m)).file("dati/app/ok.txt", "ok").tar(),
                        "");
  scrivi(t_.percorso() / "R/app/pkg/mod/cache/v1.0/x.go", "package x");
  auto c = pf::esegui_processo(*chown, {"-R", "65534:65534", pf::testo_percorso(t_.percorso() / "R")});
  ASSERT_TRUE(c.ok() && c->codice == 0);
  fs::permissions(t_.percorso() / "R/app/pkg/mod/cache/v1.0", fs::perms::owner_read | fs::perms::owner_exec);

  const Uscita i = come_nessuno({"--importa", "a.tar.gz", "--in", "R", "--sostituisci"});
  ASSERT_EQ(i.codice, 0) << i.err;
  EXPECT_EQ(testo_di(t_.percorso() / "R/app/ok.txt"), "ok");
  const auto vecchie = Json::parse(i.out)["cartelle_vecchie"].get<std::vector<std::string>>();
  ASSERT_EQ(vecchie.size(), 1u) << i.out;
  EXPECT_EQ(fs::path(vecchie[0]).filename().string().rfind("app.parvex-vecchia-", 0), 0u) << vecchie[0];
  EXPECT_TRUE(fs::exists(t_.percorso() / vecchie[0] / "pkg/mod/cache/v1.0/x.go"));
  EXPECT_NE(i.err.find("non si è potuta togliere"), std::string::npos) << i.err;

  const Uscita poi = come_nessuno({"--importa", "a.tar.gz", "--in", "R"});
  ASSERT_EQ(poi.codice, 0) << poi.err;
  EXPECT_EQ(Json::parse(poi.out)["cartelle_vecchie"], Json(vecchie));
  fs::permissions(t_.percorso() / vecchie[0] / "pkg/mod/cache/v1.0", fs::perms::owner_all);
}

// A failing dependency step: the program's standard output holds its two
// lines and nothing of the console, whose output stays in a file beside its
// exit-code file; the console, which waits for the user after a failure,
// holds neither of the caller's outputs open.
TEST_F(ComeUtente, ConsoleDelPassoNonScriveNellUscita) {
  const fs::path strumenti = t_.percorso() / "strumenti";
  eseguibile(strumenti / "npm", "#!/bin/sh\necho $PPID > ../console.pid\necho RUMORE-DEL-PACCHETTO\nexit 3\n");
  scrivi(t_.percorso() / "app/package.json", R"({"dependencies": {"left-pad": "1"}})");
  fs::create_directories(t_.percorso() / "tmp");
  ambiente_.push_back({"PATH", pf::testo_percorso(strumenti) + ":/usr/bin:/bin"});
  ambiente_.push_back({"TMPDIR", pf::testo_percorso(t_.percorso() / "tmp")});
  ambiente_.push_back({"DISPLAY", std::nullopt});
  ambiente_.push_back({"WAYLAND_DISPLAY", std::nullopt});
  // The failed console waits for the user to read it: ended at the end of
  // the test, whatever its outcome, by the id of its process group.
  struct ChiudiConsole {
    fs::path file_pid;
    ~ChiudiConsole() {
      if (auto pid = pf::leggi_file(file_pid)) {
        pid->erase(pid->find_last_not_of(" \n") + 1);
        (void)pf::esegui_processo("/bin/sh", {"-c", "kill -TERM -$(ps -o pgid= -p \"$1\" | tr -d ' ')", "sh", *pid});
      }
    }
  } chiudi{t_.percorso() / "console.pid"};
  // Through files rather than pipes, so that a console that inherited them
  // shows in what they hold instead of keeping the test waiting.
  pf::OpzioniProcesso o;
  o.cartella = t_.percorso();
  o.ambiente = ambiente_;
  auto r0 = pf::esegui_processo("/bin/sh", {"-c", "\"$0\" \"$@\" > uscita.txt 2> errori.txt", PARVEX_ESEGUIBILE,
                                            "--esegui-dipendenza", "npm", "app"}, o);
  ASSERT_TRUE(r0.ok());
  const Uscita u{r0->codice, testo_di(t_.percorso() / "uscita.txt"), testo_di(t_.percorso() / "errori.txt")};
  EXPECT_EQ(u.codice, 1) << u.err;
  const auto r = righe(u.out);
  ASSERT_EQ(r.size(), 2u) << u.out;
  EXPECT_NE(r[0].find("[info] dipendenza: lancio npm in app"), std::string::npos) << u.out;
  EXPECT_EQ(r[1], "soddisfatto=false codice=Some(3)");
  EXPECT_EQ(u.err.find("RUMORE"), std::string::npos) << u.err;

  std::string uscita_console;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(t_.percorso() / "tmp", ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (pf::testo_percorso(it->path().filename()).rfind("parvex_console_", 0) == 0)
      uscita_console = testo_di(it->path());
  EXPECT_NE(uscita_console.find("RUMORE-DEL-PACCHETTO"), std::string::npos);

}

// With a display and a terminal emulator, the console is shown there.
TEST_F(ComeUtente, ConsoleDelPassoInUnTerminale) {
  const fs::path strumenti = t_.percorso() / "strumenti";
  eseguibile(strumenti / "npm", "#!/bin/sh\n/bin/mkdir -p node_modules/left-pad && "
                                "echo '{}' > node_modules/left-pad/package.json\n");
  eseguibile(strumenti / "x-terminal-emulator",
             "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" \"$3\" > \"$ARGOMENTI_TERMINALE\"\nshift\nexec \"$@\"\n");
  scrivi(t_.percorso() / "app/package.json", R"({"dependencies": {"left-pad": "1"}})");
  ambiente_.push_back({"PATH", pf::testo_percorso(strumenti) + ":/usr/bin:/bin"});
  ambiente_.push_back({"DISPLAY", ":99"});
  ambiente_.push_back({"ARGOMENTI_TERMINALE", pf::testo_percorso(t_.percorso() / "argomenti.txt")});
  const Uscita u = esegui({"--esegui-dipendenza", "npm", "app"});
  EXPECT_EQ(u.codice, 0) << u.err;
  EXPECT_EQ(righe(u.out).size(), 2u) << u.out;
  EXPECT_EQ(testo_di(t_.percorso() / "argomenti.txt"), "-e\n/bin/sh\n-c\n") << "the terminal emulator's arguments";
}

// With USERNAME unset, the current user is the account the program runs as,
// not an inherited $USER.
TEST_F(ComeUtente, UtenteAttualeDellAccount) {
  ManifestoLetto m = test::manifesto_di_prova("2024-05-31_18-07");
  test::scrivi_archivio(t_.percorso() / "a.tar.gz", test::CostruttoreTar().manifesto(test::testo_manifesto(m)).tar(),
                        "");
  fs::permissions(t_.percorso() / "a.tar.gz", fs::perms::all);
  const Uscita u = come_nessuno({"--ispeziona", "a.tar.gz"});
  ASSERT_EQ(u.codice, 0) << u.err;
  EXPECT_EQ(Json::parse(u.out)["utente_attuale"], "nobody");
}

// A broken link given alone names nothing to open.
TEST(ArchivioDaAprireNativo, CollegamentoInterrottoNonRicordato) {
  test::CartellaTemporanea t;
  fs::create_symlink(t.percorso() / "manca.age", t.percorso() / "rotto.age");
  ASSERT_TRUE(pf::scrivi_file_atomico(t.percorso() / "vero.age", "age").ok());
  fs::create_symlink(t.percorso() / "vero.age", t.percorso() / "buono.age");
  const struct {
    std::string nome, atteso;
  } casi[] = {{"rotto.age", ""}, {"buono.age", "buono.age"}};
  for (const auto& c : casi) {
    const std::string arg = pf::testo_percorso(t.percorso() / c.nome);
    std::optional<std::string> dato;
    (void)avvia({"parvex", arg}, [&](const std::string& archivio) {  // a stand-in for the window
      dato = archivio;
      return 0;
    });
    EXPECT_EQ(dato, c.atteso.empty() ? "" : arg) << c.nome;
  }
}

}  // namespace
}  // namespace parvex
