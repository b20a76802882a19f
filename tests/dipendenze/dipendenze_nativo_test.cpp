// Dependency steps, program checks and console runs against fake tools:
// small shell scripts on a search path of the test's own.

#include <gtest/gtest.h>

#include <thread>

#include "dipendenze/ambiente_prova.h"
#include "dipendenze/console.h"
#include "dipendenze/dipendenze.h"
#include "dipendenze/programmi.h"
#include "piattaforma/console.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::scrivi;

using test::leggi;

// Quotes a path for pasting into a fake's shell text, so a blank or quote in the test folder's
// path stays part of one word.
std::string q(const fs::path& p) { return apici_posix(piattaforma::testo_percorso(p)); }

// The fake tools' search path holds the few system tools the scripts use.
void strumenti_di_base(const test::AmbienteProva& a) {
  // create_symlink throws when the link already exists, so this may run only once for each test
  // environment.
  for (const char* t : {"sleep", "mkdir"}) fs::create_symlink(fs::path("/bin") / t, a.strumenti() / t);
}

// Besides filling in the options, this puts the base tools on the fake search path, so a test
// calls it once, after creating its environment.
OpzioniConsole opzioni_rapide(const test::AmbienteProva& a) {
  strumenti_di_base(a);
  OpzioniConsole o;
  // The shell script of a failed step ends with a sleep of this many seconds, after the outcome
  // file is written. Zero lets the shell exit at once, though sleep must still be found.
  o.pausa_errore_secondi = 0;
  o.attesa.intervallo = 10ms;
  o.attesa.grazia = 5s;
  o.limite_passo = 20s;
  o.limite_installazione = 20s;
  return o;
}

// A fake python whose executable path holds an accent and a quote; it notes
// every call, its working folder and its output encoding.
void python_finto(const test::AmbienteProva& a) {
  // Calls are appended, so the log keeps their number and order until a test removes it. The
  // answers are untidy on purpose: blanks around the path, mixed case and an underscore in the
  // names, and an empty line at the end of the list.
  a.strumento("python", "echo \"$PYTHONIOENCODING $(pwd) $*\" >> " + q(a.radice() / "chiamate") +
                            "\ncase \"$1\" in\n"
                            "  -c) echo \"  /opt/citt\xC3\xA0/l'py/python  \" ;;\n"
                            "  -m) printf 'Foo_Bar==1.0\\nDjango==4.2\\n\\n' ;;\n"
                            "esac");
}

TEST(DipendenzeNativo, PythonTrovatoEPacchettiInstallati) {
  test::AmbienteProva a;
  python_finto(a);
  const std::string py = "/opt/citt\xC3\xA0/l'py/python";
  // The blanks the fake prints around the path must be gone, while the accent and the quote come
  // through unchanged.
  EXPECT_EQ(trova_python(), py);
  // "Foo_Bar==1.0" becomes "foo-bar" and "Django==4.2" becomes "django": the version is cut off,
  // letters are lowered, the underscore turns into a hyphen and the empty line adds nothing.
  EXPECT_EQ(pacchetti_installati(), (PacchettiInstallati{"django", "foo-bar"}));
  const std::string chiamate = leggi(a.radice() / "chiamate");
  const std::string cartella = piattaforma::testo_percorso(*piattaforma::cartella_temporanea_utente());
  // Exact text, so it also proves that the two calls above started python just twice, each time in
  // the user's temporary folder and with UTF-8 output.
  EXPECT_EQ(chiamate, "utf-8 " + cartella + " -c import sys; print(sys.executable)\nutf-8 " + cartella +
                          " -m pip list --format=freeze\n");

  const fs::path r = a.radice() / "r";
  // "foo.bar" and the listed "Foo_Bar" both normalise to "foo-bar", so this folder counts as
  // satisfied despite the different spelling.
  scrivi(r / "a" / "requirements.txt", "foo.bar>=1\nDjango\n");
  scrivi(r / "b" / "pyproject.toml", "[project]\ndependencies = [\"django\"]\n");
  // Folder b has both files. Its pyproject.toml alone would be satisfied, so the missing "manca"
  // shows which of the two was read.
  scrivi(r / "b" / "requirements.txt", "manca\n");
  scrivi(r / "c" / "pyproject.toml", "[project]\ndependencies = [\"django\"]\n");
  // Clears the calls made so far, so that the count further down covers rileva_dipendenze alone.
  fs::remove(a.radice() / "chiamate");
  const auto passi = rileva_dipendenze({r});
  ASSERT_EQ(passi.size(), 3u);
  EXPECT_EQ(passi[0].genere, "pip");
  EXPECT_TRUE(passi[0].soddisfatto);
  EXPECT_EQ(passi[0].dettaglio, py);
  // This form has double quotes and no call operator; the command the console runs is built
  // separately by comando_passo and checked below.
  EXPECT_EQ(passi[0].comando, "\"" + py + "\" -m pip install -r requirements.txt");
  EXPECT_EQ(passi[1].genere, "pip") << "requirements.txt wins over pyproject.toml";
  EXPECT_EQ(passi[1].dettaglio, py + ": manca");
  EXPECT_EQ(passi[2].genere, "pyproject");
  EXPECT_TRUE(passi[2].soddisfatto);
  EXPECT_EQ(passi[2].dettaglio, "pip");
  const std::string dopo = leggi(a.radice() / "chiamate");
  std::size_t liste = 0;
  // Counts the occurrences by searching again one character past the last hit. Three python steps
  // were found, yet the list may be asked for only once.
  for (std::size_t i = dopo.find("pip list"); i != std::string::npos; i = dopo.find("pip list", i + 1)) ++liste;
  EXPECT_EQ(liste, 1u) << "the installed set is built once per call";

  // In the console's command the path is single-quoted, its quote doubled.
  EXPECT_EQ(comando_passo("pip", r / "a"), "& '/opt/citt\xC3\xA0/l''py/python' -m pip install -r requirements.txt");
  EXPECT_TRUE(ricontrolla_passo("pip", r / "a"));
  EXPECT_FALSE(ricontrolla_passo("pip", r / "b"));
}

TEST(DipendenzeNativo, StrumentiPyprojectPresenti) {
  test::AmbienteProva a;
  a.strumento("uv", "exit 0");
  a.strumento("poetry", "exit 0");
  const fs::path c = a.radice() / "p";
  // The only entry is python itself, which is not counted as a package. That leaves no names to
  // compare, hence the "could not read the list" detail and the unsatisfied step below.
  scrivi(c / "pyproject.toml", "[tool.poetry.dependencies]\npython = \"^3\"\n");
  scrivi(c / "uv.lock", "");
  auto p = passo_pyproject(c, {});
  // The lock file chooses the tool: with uv.lock alone the answer is uv, even though poetry is on
  // the search path and the project has a poetry table.
  EXPECT_EQ(p.comando, "uv sync");
  EXPECT_EQ(comando_passo("pyproject", c), "uv sync");
  EXPECT_EQ(p.dettaglio, "uv: non si e' potuto leggere l'elenco delle dipendenze");
  EXPECT_FALSE(p.soddisfatto);
  // With both lock files present and both tools available, poetry.lock takes precedence.
  scrivi(c / "poetry.lock", "");
  EXPECT_EQ(passo_pyproject(c, {}).comando, "poetry install");
  // With poetry gone from the search path, poetry.lock still selects it, so the step becomes
  // installing poetry itself. No python can be found either, so the command uses the bare name.
  fs::remove(a.strumenti() / "poetry");
  fs::remove(c / "uv.lock");
  EXPECT_EQ(passo_pyproject(c, {}).comando, "\"python\" -m pip install poetry");
}

TEST(ProgrammiNativo, ProvaRapidaEWinget) {
  test::AmbienteProva a;
  const fs::path registro = a.radice() / "winget.log";
  // In "list --id X --exact" the id is the third argument. By default the fake prints a small
  // table holding that id; one special id comes back in lower case, and another is printed but
  // with exit code 1.
  a.strumento("winget", "echo \"$*\" >> " + q(registro) +
                            "\n[ \"$1\" = --version ] && exit 0\n"
                            "[ \"$3\" = Maiuscole.Diverse ] && { echo maiuscole.diverse; exit 0; }\n"
                            "[ \"$3\" = Fallisce.Ma ] && { echo Fallisce.Ma; exit 1; }\n"
                            "echo \"Name Id\"; echo \"X $3 1.0\"");
  EXPECT_TRUE(winget_disponibile());
  EXPECT_TRUE(programma_installato("Git.Git"));
  EXPECT_EQ(leggi(registro), "--version\nlist --id Git.Git --exact\n") << "git absent: winget answers";
  // With these two on the search path, the known ids can be answered without winget.
  a.strumento("git", "exit 0");
  a.strumento("node", "exit 0");
  fs::remove(registro);
  EXPECT_TRUE(programma_installato("Git.Git"));
  EXPECT_TRUE(programma_installato("OpenJS.NodeJS.LTS"));
  // The log was removed above, so an empty text here means that winget was not started at all.
  EXPECT_EQ(leggi(registro), "") << "the quick test alone";
  EXPECT_TRUE(programma_installato("OpenJS.NodeJS.Preview"));
  EXPECT_EQ(leggi(registro), "list --id OpenJS.NodeJS.Preview --exact\n") << "no quick test for a longer id";
  // Neither is installed: the printed id must match in case, and a matching id does not count when
  // winget exits with a failure.
  EXPECT_FALSE(programma_installato("Maiuscole.Diverse"));
  EXPECT_FALSE(programma_installato("Fallisce.Ma"));
}

TEST(ProgrammiNativo, IdPhpCalcolatoUnaVolta) {
  test::AmbienteProva a;
  const fs::path registro = a.radice() / "winget.log";
  // Only "list" for PHP.PHP.8.3 succeeds. The log therefore shows the order of the attempts: 8.4
  // is asked first and fails, then 8.3 answers and the search stops.
  a.strumento("winget", "echo \"$1 $3\" >> " + q(registro) +
                            "\n[ \"$1 $3\" = \"list PHP.PHP.8.3\" ] && { echo PHP.PHP.8.3; exit 0; }\nexit 1");
  const std::string id = id_winget_php();
  // The id is kept for the whole process. If an earlier test already caused it to be worked out,
  // this fake is never called and leaves no log, so there is nothing to check.
  if (!fs::exists(registro)) GTEST_SKIP() << "already worked out earlier in this process";
  EXPECT_EQ(id, "PHP.PHP.8.3") << "an installed version before the catalogue";
  EXPECT_EQ(leggi(registro), "list PHP.PHP.8.4\nlist PHP.PHP.8.3\n");
  EXPECT_EQ(id_winget_php(), "PHP.PHP.8.3");
  EXPECT_EQ(leggi(registro), "list PHP.PHP.8.4\nlist PHP.PHP.8.3\n") << "not asked again";
}

// A fake npm that installs one package and notes where it ran.
void npm_finto(const test::AmbienteProva& a, int codice = 0) {
  // The folder is written with a single ">", so "dove" holds the last run only. The package goes
  // into the working folder, where the npm check looks for its package.json; mkdir has its full
  // path and needs no link.
  a.strumento("npm", "pwd > " + q(a.radice() / "dove") +
                         "\n/bin/mkdir -p node_modules/left-pad && echo '{}' > node_modules/left-pad/package.json\n"
                         "exit " + std::to_string(codice));
}

TEST(ConsoleNativo, PassoEseguitoNellaCartellaConApice) {
  test::AmbienteProva a;
  test::CodicePrimaDellAttesa codice_prima;
  npm_finto(a);
  // The name holds an apostrophe, a typographic quote and a command substitution. Unless the
  // script quotes it properly, cd would fail or the shell would try to run x.
  const fs::path c = a.radice() / "l'app \xE2\x80\x99$(x)";
  scrivi(c / "package.json", R"({"dependencies": {"left-pad": "1"}})");
  const OpzioniConsole o = opzioni_rapide(a);
  auto f = avvia_passo("npm", c, o);
  ASSERT_TRUE(f) << f.errore();
  const auto e = attendi_passo(*f, o.limite_passo, "npm", c, o.attesa);
  // Two separate results: the folder is checked again after the run, and the exit code comes from
  // the console.
  EXPECT_TRUE(e.soddisfatto);
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(leggi(a.radice() / "dove"), piattaforma::testo_percorso(c) + "\n");

  // Every launch has its own pair of files, numbered by the launch counter.
  auto g = avvia_passo("npm", c, o);
  ASSERT_TRUE(g);
  const std::string nome_f = f->file_pid.filename().string(), nome_g = g->file_pid.filename().string();
  const std::string prefisso = "parvex_pid_" + std::to_string(piattaforma::id_processo()) + "_";
  ASSERT_EQ(nome_f.rfind(prefisso, 0), 0u) << nome_f;
  // Earlier launches in this process move the counter, so its value is read from the first name
  // (stoull stops at ".txt") and only the step of one is checked.
  const auto n = std::stoull(nome_f.substr(prefisso.size()));
  EXPECT_EQ(nome_g, prefisso + std::to_string(n + 1) + ".txt");
  EXPECT_EQ(g->file_esito.filename().string(), "parvex_esito_" + std::to_string(piattaforma::id_processo()) + "_" +
                                                   std::to_string(n + 1) + ".txt");
  EXPECT_EQ(g->file_pid.parent_path(), *piattaforma::cartella_temporanea_utente());
  // Waited for to its exit code, so that nothing runs on after the test.
  EXPECT_EQ(attendi_console(*g, o.limite_passo, [] { return false; }, o.attesa).codice, 0);
  // Once the wait has ended, neither file may be left in the temporary folder.
  EXPECT_FALSE(fs::exists(g->file_esito));
  EXPECT_FALSE(fs::exists(g->file_pid));
}

TEST(ConsoleNativo, CartellaRelativaRispettoAlProgramma) {
  test::AmbienteProva a;
  test::CodicePrimaDellAttesa codice_prima;
  npm_finto(a);
  scrivi(a.radice() / "rel" / "package.json", R"({"dependencies": {"left-pad": "1"}})");
  const OpzioniConsole o = opzioni_rapide(a);
  // The current folder belongs to the whole process, so it is put back, but only after the console
  // has finished.
  const fs::path prima = fs::current_path();
  fs::current_path(a.radice());
  auto f = avvia_passo("npm", "rel", o);
  ASSERT_TRUE(f) << f.errore();
  const auto e = attendi_console(*f, o.limite_passo, [] { return false; }, o.attesa);
  fs::current_path(prima);
  EXPECT_EQ(e.codice, 0);
  // The fake must have run in "rel" below the folder that was current at launch.
  EXPECT_EQ(leggi(a.radice() / "dove"), piattaforma::testo_percorso(a.radice() / "rel") + "\n");
}

TEST(ConsoleNativo, PassoFallitoRiportaIlCodice) {
  test::AmbienteProva a;
  test::CodicePrimaDellAttesa codice_prima;
  // Fails without creating node_modules, so both the check and the exit code report the failure.
  a.strumento("npm", "exit 3");
  const fs::path c = a.radice() / "p";
  scrivi(c / "package.json", R"({"dependencies": {"left-pad": "1"}})");
  const OpzioniConsole o = opzioni_rapide(a);
  auto f = avvia_passo("npm", c, o);
  ASSERT_TRUE(f) << f.errore();
  const auto e = attendi_passo(*f, o.limite_passo, "npm", c, o.attesa);
  EXPECT_FALSE(e.soddisfatto);
  EXPECT_EQ(e.codice, 3);
  EXPECT_EQ(riga_esito_passo(e), "soddisfatto=false codice=Some(3)");

  // A missing folder ends the step with 1 (the command never runs).
  fs::remove_all(c);
  scrivi(a.radice() / "q" / "package.json", "{}");
  auto g = apri_finestra_powershell(ComandoConsole{"", {"npm", "install"}}, c, "x", "y", o);
  // Opening the console succeeds although the folder is gone. The script's own cd fails inside it,
  // so the 1 arrives through the wait and not as a launch error.
  ASSERT_TRUE(g);
  EXPECT_EQ(attendi_console(*g, 20s, [] { return false; }, o.attesa).codice, 1);
}

// Waits for a state the program certainly reaches; the bound only keeps one
// that never comes from holding the run for ever.
template <class F>
bool attendi_che(F condizione) {
  const auto fine = std::chrono::steady_clock::now() + 5min;
  while (!condizione() && std::chrono::steady_clock::now() < fine) std::this_thread::sleep_for(5ms);
  // Asks once more after the loop, so a state reached just as the time ran out still counts. The
  // condition is polled here while another thread may be changing what it reads.
  return condizione();
}

TEST(ConsoleNativo, EseguiDipendenzaInviaLEsito) {
  test::AmbienteProva a;
  test::CodicePrimaDellAttesa codice_prima;
  npm_finto(a);
  const fs::path c = a.radice() / "p";
  scrivi(c / "package.json", R"({"dependencies": {"left-pad": "1"}})");
  auto eventi = std::make_shared<test::EventiRegistrati>();
  // The log may already hold entries from other tests; remembering its length limits the check to
  // those added from here on.
  const std::size_t inizio = leggi_log().size();
  const std::string ct = piattaforma::testo_percorso(c);
  // Success here only means that the step was launched; its result comes later, as an event.
  ASSERT_TRUE(esegui_dipendenza(eventi, "npm", ct, opzioni_rapide(a)).ok());
  ASSERT_TRUE(attendi_che([&] { return !eventi->chiamate().empty(); }));
  const auto chiamate = eventi->chiamate();
  EXPECT_EQ(chiamate[0].first, "dipendenza-esito");
  // Compared as text, so the order of the keys matters. The folder goes through Json to get the
  // same escaping as in the event.
  EXPECT_EQ(chiamate[0].second, R"({"genere":"npm","cartella":)" + Json(ct).dump() + R"(,"soddisfatto":true,"codice":0})");
  const auto voci = test::voci_da(inizio);
  // The log is read as soon as the event is seen, so the outcome line has to be written before the
  // event is sent.
  ASSERT_EQ(voci.size(), 2u);
  EXPECT_EQ(voci[0], std::make_pair(std::string("info"), "dipendenza: lancio npm in " + ct + " (npm install)"));
  EXPECT_EQ(voci[1], std::make_pair(std::string("info"), "dipendenza: npm FATTO in " + ct));
}

TEST(ConsoleNativo, InstallaProgrammaConWingetFinto) {
  test::AmbienteProva a;
  test::CodicePrimaDellAttesa codice_prima;
  const fs::path fatto = a.radice() / "installato";
  // "install" leaves a marker file, and other calls name the id only while that file exists. So
  // "installato" is true only if winget is asked again after the installation.
  a.strumento("winget", "[ \"$1\" = install ] && { echo si > " + q(fatto) + "; exit 0; }\n[ -f " + q(fatto) +
                            " ] && { echo \"$3\"; exit 0; }\nexit 1");
  auto eventi = std::make_shared<test::EventiRegistrati>();
  const std::size_t inizio = leggi_log().size();
  ASSERT_TRUE(installa_programma(eventi, "Finto.Strumento", opzioni_rapide(a)).ok());
  ASSERT_TRUE(attendi_che([&] { return !eventi->chiamate().empty(); }));
  const auto chiamate = eventi->chiamate();
  EXPECT_EQ(chiamate[0].first, "installazione-esito");
  EXPECT_EQ(chiamate[0].second, R"({"id":"Finto.Strumento","installato":true,"codice":0})");
  const auto voci = test::voci_da(inizio);
  ASSERT_EQ(voci.size(), 2u);
  EXPECT_EQ(voci[0].second,
            "installa: lancio winget install --id Finto.Strumento --accept-package-agreements "
            "--accept-source-agreements");
  EXPECT_EQ(voci[1], std::make_pair(std::string("info"),
                                     std::string("installa: Finto.Strumento INSTALLATO (winget uscito con Some(0))")));
}

TEST(ConsoleNativo, ThreadNonAvviabileFinisceConErrore) {
  test::AmbienteProva a;
  // Each fake's mark is the last thing it does in the test's folder.
  a.strumento("npm", "echo > " + q(a.radice() / "npm-fatto"));
  a.strumento("winget", "echo > " + q(a.radice() / "winget-fatto"));
  const fs::path c = a.radice() / "p";
  scrivi(c / "package.json", "{}");
  OpzioniConsole o = opzioni_rapide(a);
  // Replaces the start of the waiting thread with a failure and never runs the function it is
  // given.
  o.avvia_thread = [](std::function<void()>) -> Esito { return errore("attesa_non_avviabile", "prova"); };
  auto eventi = std::make_shared<test::EventiRegistrati>();
  const auto r = esegui_dipendenza(eventi, "npm", piattaforma::testo_percorso(c), o);
  ASSERT_FALSE(r);
  // The error text joins the code and the message with a colon and a blank.
  EXPECT_EQ(r.errore(), "attesa_non_avviabile: prova");
  EXPECT_EQ(installa_programma(eventi, "A.B", o).errore(), "attesa_non_avviabile: prova");
  // The caller already has the error as the return value, so no outcome event may follow.
  EXPECT_TRUE(eventi->chiamate().empty());
  // The consoles were started all the same: the test's folder goes once
  // both fakes have done their last work in it.
  EXPECT_TRUE(
      attendi_che([&] { return fs::exists(a.radice() / "npm-fatto") && fs::exists(a.radice() / "winget-fatto"); }));
}

}  // namespace
}  // namespace parvex
