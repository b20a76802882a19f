/*
 * Drives the wait for a console's end through two small files, the exit code and the process id,
 * which the tests write themselves. A pass looks at the code, asks a check whether the work is
 * done and looks at the process, then sleeps before the next one. Most waits run on a fake clock,
 * so long limits cost no real time. Later tests go through the callers of the wait and compare log
 * entries and events, and the last one starts a real console on Windows.
 */
#include "dipendenze/console.h"

#include <gtest/gtest.h>

#include "dipendenze/ambiente_prova.h"
#include "dipendenze/programmi.h"
#include "piattaforma/console.h"

#include <thread>

namespace parvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::scrivi;

// A clock that moves only when the wait sleeps; `ad_ogni_sonno` lets a test
// act between two passes (write a file, count).
struct OrologioFinto {
  // Starts at the same zero point as the start time in Finestra, so the elapsed time of a fresh
  // wait is 0.
  Orologio::time_point adesso{};
  int sonni = 0;
  // Does nothing by default but is not left empty, since calling an empty std::function throws.
  std::function<void(int)> ad_ogni_sonno = [](int) {};

  ParametriAttesa parametri() {
    ParametriAttesa p;
    // Both functions hold this object's address, so it must stay in place for as long as the
    // parameters are used.
    p.adesso = [this] { return adesso; };
    p.dormi = [this](std::chrono::nanoseconds d) {
      // Time moves before the hook runs, so what a test does there happens at the new time. The
      // hook's first call gets 1.
      adesso += d;
      ad_ogni_sonno(++sonni);
    };
    return p;
  }
};

struct Finestra {
  // Must come before f, whose paths are built from this folder: members are initialised in the
  // order they are declared.
  test::CartellaTemporanea t;
  FinestraPowerShell f{t.percorso() / "esito.txt", t.percorso() / "pid.txt", Orologio::time_point{}};
};

TEST(Attesa, CodiceDiUscitaAlPrimoGiroConControllo) {
  Finestra w;
  scrivi(w.f.file_esito, "0\r\n");
  // The test's own id serves as a process sure to be running, so the wait cannot end because the
  // console is gone.
  scrivi(w.f.file_pid, std::to_string(piattaforma::id_processo()));
  OrologioFinto o;
  const auto e = attendi_console(w.f, 10s, [] { return false; }, o.parametri());
  EXPECT_FALSE(e.soddisfatto) << "a zero exit with the check still unsatisfied";
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(o.sonni, 0) << "the first pass runs at once";
  // The wait removes both files when it ends, so no stale code or id is left behind.
  EXPECT_FALSE(fs::exists(w.f.file_esito));
  EXPECT_FALSE(fs::exists(w.f.file_pid));
}

TEST(Attesa, LavoroGiaFattoFinisceSubitoAFinestraAperta) {
  Finestra w;
  scrivi(w.f.file_pid, std::to_string(piattaforma::id_processo()));
  OrologioFinto o;
  const auto e = attendi_console(w.f, 10s, [] { return true; }, o.parametri());
  EXPECT_TRUE(e.soddisfatto);
  EXPECT_FALSE(e.codice);
  EXPECT_EQ(o.sonni, 0);
}

TEST(Attesa, ScadenzaDopoIlLimiteSenzaCodice) {
  Finestra w;
  scrivi(w.f.file_pid, std::to_string(piattaforma::id_processo()));  // a running process
  OrologioFinto o;
  int controlli = 0;
  // The pass at 10 s still asks the check before giving up, hence six checks for five sleeps.
  const auto e = attendi_console(w.f, 10s, [&] { ++controlli; return false; }, o.parametri());
  EXPECT_FALSE(e.soddisfatto);
  EXPECT_FALSE(e.codice);
  EXPECT_EQ(o.sonni, 5) << "passes at 0, 2, 4, 6, 8 sleep; the one at 10 s stops";
  EXPECT_EQ(controlli, 6);
  EXPECT_FALSE(fs::exists(w.f.file_pid));
}

TEST(Attesa, ProcessoFinitoRicontrollaUnaVolta) {
  Finestra w;
  scrivi(w.f.file_pid, "4000000000\n");  // no such process
  OrologioFinto o;
  int controlli = 0;
  // The check fails at first, then the process is seen gone and the check is asked once more. This
  // catches work completed just before the console closed.
  const auto e = attendi_console(w.f, 10s, [&] { return ++controlli == 2; }, o.parametri());
  EXPECT_TRUE(e.soddisfatto);
  EXPECT_FALSE(e.codice);
  EXPECT_EQ(controlli, 2);
}

TEST(Attesa, CodiceScrittoTraUnGiroEL_altro) {
  Finestra w;
  scrivi(w.f.file_pid, std::to_string(piattaforma::id_processo()));
  OrologioFinto o;
  o.ad_ogni_sonno = [&](int n) {
    // Written during the third sleep and read by the fourth pass, 6 s into a limit of two hours. A
    // negative code is an outcome like the others.
    if (n == 3) scrivi(w.f.file_esito, "-1\n");
  };
  const auto e = attendi_console(w.f, 7200s, [] { return false; }, o.parametri());
  EXPECT_EQ(e.codice, -1);
  EXPECT_EQ(o.sonni, 3);
}

// The console writes its code while a pass is looking at the work: the
// outcome the pass stops with carries that code, both when the work is seen
// done and when the console's process is then seen gone.
TEST(Attesa, CodiceScrittoDuranteIlGiroArrivaConL_esito) {
  const struct {
    const char* caso;
    bool fatto;  // what the check answers once the code is written
  } casi[] = {{"work seen done", true}, {"process seen gone", false}};
  for (const auto& c : casi) {
    Finestra w;
    scrivi(w.f.file_pid, std::to_string(piattaforma::id_processo()));
    OrologioFinto o;
    int controlli = 0;
    const auto controllo = [&] {
      if (++controlli == 1) {
        // The console finishes here: its code, then its process ends.
        scrivi(w.f.file_esito, "0\n");
        // From here on the id names no process. The code was written after this pass had already
        // looked for it, so the wait has to look again before it stops, or the code would be lost.
        scrivi(w.f.file_pid, "4000000000\n");
      }
      return c.fatto;
    };
    const auto e = attendi_console(w.f, 10s, controllo, o.parametri());
    EXPECT_EQ(e.soddisfatto, c.fatto) << c.caso;
    EXPECT_EQ(e.codice, 0) << c.caso;
    EXPECT_EQ(o.sonni, 0) << c.caso;
    EXPECT_EQ(riga_esito_passo(e), std::string("soddisfatto=") + (c.fatto ? "true" : "false") + " codice=Some(0)")
        << c.caso;
    EXPECT_FALSE(fs::exists(w.f.file_esito)) << c.caso;
  }
}

TEST(Attesa, SenzaFilePidNovantaSecondiEsattiAttendeAncora) {
  Finestra w;
  OrologioFinto o;
  // Taken once and still right after the clock is changed below, because it reads the clock
  // through the object.
  const ParametriAttesa p = o.parametri();
  // Without an id file only the time since the start can tell. The comparison is strict: at
  // exactly 90 s the process still counts as alive, one nanosecond later as ended.
  o.adesso = w.f.avvio + 90s;
  EXPECT_FALSE(processo_terminato(w.f, p));
  o.adesso += 1ns;
  EXPECT_TRUE(processo_terminato(w.f, p));
  scrivi(w.f.file_pid, "niente");
  EXPECT_TRUE(processo_terminato(w.f, p)) << "an unreadable id counts as no file";
  // Leading blanks, a plus sign and a line end around the id are all accepted.
  scrivi(w.f.file_pid, " +" + std::to_string(piattaforma::id_processo()) + "\r\n");
  EXPECT_FALSE(processo_terminato(w.f, p)) << "this very process is running";
}

TEST(Attesa, LeggiEsito) {
  test::CartellaTemporanea t;
  const fs::path f = t.percorso() / "e.txt";
  // A file that does not exist yet gives no code, the same answer as one that cannot be read as a
  // number.
  EXPECT_FALSE(leggi_esito(f));
  const struct {
    const char* testo;
    // Empty when the text is not a single 32-bit signed integer. Both ends of the range are
    // admitted, and 2147483648, one above the top, is refused instead of wrapping round.
    std::optional<std::int32_t> atteso;
  } casi[] = {{"0\r\n", 0},           {" -1 ", -1},        {"+5", 5},        {"2147483647", 2147483647},
              {"-2147483648", INT32_MIN}, {"2147483648", {}}, {"", {}},         {"1 2", {}},
              {"--1", {}},            {"+-1", {}},         {"abc", {}},      {"99999999999999999999", {}}};
  for (const auto& c : casi) {
    scrivi(f, c.testo);
    EXPECT_EQ(leggi_esito(f), c.atteso) << c.testo;
  }
}

TEST(Attesa, RigheEPayload) {
  EXPECT_EQ(riga_esito_passo({true, 0}), "soddisfatto=true codice=Some(0)");
  // A missing code is written None in the log line but null in the payload.
  EXPECT_EQ(riga_esito_passo({false, std::nullopt}), "soddisfatto=false codice=None");
  EXPECT_EQ(json_compatto(json_esito_passo({"npm", "C:\\a", true, -1})),
            R"({"genere":"npm","cartella":"C:\\a","soddisfatto":true,"codice":-1})");
  EXPECT_EQ(json_compatto(json_esito_installazione({"A.B", false, std::nullopt})),
            R"({"id":"A.B","installato":false,"codice":null})");
}

TEST(Attesa, PassiRifiutatiPrimaDiAvviare) {
  test::AmbienteProva a;
  // The log also holds what earlier tests wrote, so only the entries from this index on are
  // compared.
  const std::size_t inizio = leggi_log().size();
  auto eventi = std::make_shared<test::EventiRegistrati>();
  const std::string cartella = piattaforma::testo_percorso(a.radice());
  // The quote and the line end in the name must come out escaped in the log, which keeps the entry
  // on one line.
  auto r = esegui_dipendenza(eventi, "gra\"dle\n", cartella);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "passo_non_valido");
  EXPECT_EQ(esegui_dipendenza(eventi, "pyproject", cartella).errore(), "passo_non_valido");
  // The step itself is known here; it is refused because the folder has no package.json.
  EXPECT_EQ(esegui_dipendenza(eventi, "npm", cartella).errore(), "cartella_non_valida");
  EXPECT_EQ(installa_programma(eventi, "Un Programma").errore(), "programma_non_valido");
  const std::vector<std::pair<std::string, std::string>> attese{
      {"errore", "dipendenza: RIFIUTATO genere sconosciuto: \"gra\\\"dle\\n\""},
      {"errore", "dipendenza: RIFIUTATO genere sconosciuto: \"pyproject\""},
      {"errore", "dipendenza: " + cartella + " non contiene package.json"},
      {"errore", "installa: RIFIUTATO identificativo non valido: \"Un Programma\""}};
  EXPECT_EQ(test::voci_da(inizio), attese);
  // A refusal is answered to the caller directly, so no event is sent for it.
  EXPECT_TRUE(eventi->chiamate().empty());
}

TEST(Attesa, ThreadDiAttesaRegistraEInvia) {
  test::AmbienteProva a;
  const fs::path progetto = a.radice() / "p";
  // Names a dependency that is not in node_modules yet, so the first npm step cannot count as
  // done.
  scrivi(progetto / "package.json", R"({"dependencies": {"manca": "1"}})");
  auto eventi = std::make_shared<test::EventiRegistrati>();
  OpzioniConsole o;
  o.attesa.grazia = 0s;
  const std::size_t inizio = leggi_log().size();

  Finestra w1;
  scrivi(w1.f.file_esito, "1\n");
  segui_passo(w1.f, "npm", progetto, eventi, o);
  // Must be written between the two npm steps: it is what turns the same check from failed to
  // done. The second window has no code file, hence the null code in its event.
  scrivi(progetto / "node_modules" / "manca" / "package.json", "{}");
  Finestra w2;
  segui_passo(w2.f, "npm", progetto, eventi, o);
  Finestra w3;
  // These waits use the real clock. With no id file and a grace of zero, a start one second back
  // is enough for the console to count as ended, so the wait stops without a code.
  w3.f.avvio = Orologio::now() - 1s;
  segui_installazione(w3.f, "Nessuno.Programma", eventi, o);

  const std::string c = piattaforma::testo_percorso(progetto);
  const std::vector<std::pair<std::string, std::string>> attese{
      {"errore", "dipendenza: npm NON riuscito in " + c + " (uscito con Some(1))"},
      {"info", "dipendenza: npm FATTO in " + c},
      {"errore", "installa: Nessuno.Programma NON riuscito (winget uscito con None)"}};
  EXPECT_EQ(test::voci_da(inizio), attese);
  // Dumping the path quotes and escapes it as the payload does, so backslashes in a Windows path
  // still match.
  const std::string cj = Json(c).dump();
  const std::vector<std::pair<std::string, std::string>> inviati{
      {"dipendenza-esito", R"({"genere":"npm","cartella":)" + cj + R"(,"soddisfatto":false,"codice":1})"},
      {"dipendenza-esito", R"({"genere":"npm","cartella":)" + cj + R"(,"soddisfatto":true,"codice":null})"},
      {"installazione-esito", R"({"id":"Nessuno.Programma","installato":false,"codice":null})"}};
  EXPECT_EQ(eventi->chiamate(), inviati);
}

TEST(Programmi, IdentificativiValidi) {
  // 98 characters and the two of ".b" make 100, the longest id accepted; the case with one more is
  // refused.
  const std::string cento = std::string(98, 'a') + ".b";
  const struct {
    std::string id;
    bool valido;
  } casi[] = {{"Git.Git", true},         {"Python.Python.3.12", true}, {"a+b_c-d.e", true}, {cento, true},
              {cento + "x", false},      {"", false},                  {"SenzaPunto", false}, {"A B.c", false},
              {"A\"B.c", false},         {"A\\B.c", false},            {"Città.X", false}, {"a;b.c", false}};
  for (const auto& c : casi) {
    EXPECT_EQ(id_valido(c.id), c.valido) << c.id;
    const auto comando = comando_installazione(c.id);
    // The command builder checks the id again by itself. The id goes unquoted into a command line,
    // where a blank, a quote or a semicolon would change its meaning.
    EXPECT_EQ(comando.ok(), c.valido) << c.id;
    if (!c.valido) {
      EXPECT_EQ(comando.errore(), "programma_non_valido");
    }
  }
  EXPECT_EQ(*comando_installazione("Rustlang.Rustup"),
            "winget install --id Rustlang.Rustup --accept-package-agreements --accept-source-agreements");
}

TEST(Programmi, SenzaStrumentiNienteInstallato) {
  test::AmbienteProva a;  // empty search path: no where, no winget
  EXPECT_FALSE(winget_disponibile());
  EXPECT_FALSE(programma_installato("Git.Git"));
  EXPECT_FALSE(programma_installato("non valido"));
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {

// On Windows the console is PowerShell (under wine, its stand-in): it starts
// detached and its end is seen through the process id it answers.
TEST(ConsoleWindows, AvviaEVedeLaFine) {
  if (!piattaforma::sistema_windows()) GTEST_SKIP() << "the POSIX launcher runs in the native tests";
  const auto avviato = piattaforma::apri_console("exit 0", piattaforma::cartella_temporanea(),
                                                 piattaforma::cartella_temporanea() / "parvex_console_prova.txt");
  // Only a console that could not be started skips the test. Another error goes on to the
  // assertion below and fails it.
  if (!avviato && avviato.errore().rfind("console_non_avviabile", 0) == 0)
    GTEST_SKIP() << "no PowerShell here: " << avviato.errore();
  ASSERT_TRUE(avviato);
  // The bound only keeps a console that never ends from holding the run for ever.
  const auto fine = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool finito = false;
  while (!finito && std::chrono::steady_clock::now() < fine) {
    // The launcher answers an id and does not wait, so the end has to be found by polling.
    finito = !piattaforma::processo_attivo(*avviato);
    if (!finito) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(finito);
  // The counterpart to the loop: if processo_attivo answered false for every id, the wait above
  // would succeed without having seen anything end.
  EXPECT_TRUE(piattaforma::processo_attivo(piattaforma::id_processo()));
}

}  // namespace
}  // namespace parvex
