// The two commands that start a console, through the dispatcher, with fake
// npm and winget on a search path of the test's own: each answers null at
// once and sends exactly one outcome event once its console has finished.
// The waits read each console's exit code before they look at its work
// (CodicePrimaDellAttesa): otherwise a pass that came after the fake npm had
// made node_modules but before its console had written the code would end
// the wait, rightly, without one.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "comandi/banco_comandi.h"
#include "dipendenze/ambiente_prova.h"

namespace parvex::test {
namespace {

// The events once `quanti` have arrived; the bound only keeps a program that
// never sends them from holding the run for ever.
std::vector<std::pair<std::string, std::string>> attendi_eventi(EventiRegistrati& e, std::size_t quanti) {
  const auto fine = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (e.chiamate().size() < quanti && std::chrono::steady_clock::now() < fine)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return e.chiamate();
}

TEST(ConsoleComandiNativo, PassoEInstallazioneRispondonoSubitoEPoiUnEvento) {
  AmbienteProva a;
  CodicePrimaDellAttesa codice_prima;
  const auto progetto = a.radice() / "web";
  scrivi(progetto / "package.json", R"({"dependencies": {"sinistra": "1"}})");
  a.strumento("npm", "/bin/mkdir -p node_modules/sinistra && exit 0");
  a.strumento("winget", "[ \"$1\" = list ] && { echo \"X $3 1.0\"; exit 0; }\nexit 0");
  BancoComandi banco;
  const std::string cartella = piattaforma::testo_percorso(progetto);
  EXPECT_EQ(banco.ok("esegui_dipendenza", {{"genere", "npm"}, {"cartella", cartella}}), "null");
  EXPECT_EQ(banco.ok("installa_programma", {{"id", "Prova.Programma"}}), "null");
  auto eventi = attendi_eventi(*banco.eventi, 2);
  ASSERT_EQ(eventi.size(), 2u);
  std::sort(eventi.begin(), eventi.end());
  EXPECT_EQ(eventi[0], (std::pair<std::string, std::string>{
                           "dipendenza-esito",
                           json_compatto(Json{{"genere", "npm"}, {"cartella", cartella}, {"soddisfatto", true},
                                              {"codice", 0}})}));
  EXPECT_EQ(eventi[1], (std::pair<std::string, std::string>{
                           "installazione-esito",
                           json_compatto(Json{{"id", "Prova.Programma"}, {"installato", true}, {"codice", 0}})}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(banco.eventi->chiamate().size(), 2u);
}

}  // namespace
}  // namespace parvex::test
