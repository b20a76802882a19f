// The dispatcher and the task frame: which names are commands, which are
// answered at once, the argument refusals, and the small commands.

#include <gtest/gtest.h>

#include "comandi/banco_comandi.h"
#include "installazione/ambiente_prova.h"
#include "registro/avanzamento.h"
#include "registro/log.h"

namespace parvex::test {
namespace {

// Each TEST_F gets a new fixture, so its bench starts with an empty queue. The base is constructed
// before banco and destroyed after it. The log and the stop flag are reached through free
// functions instead, which is why the tests measure the log from a starting index and put the flag
// back.
class Comandi : public AmbienteInstallazione {
 protected:
  BancoComandi banco;
};

TEST(Smistatore, NomiSconosciutiNonGestitiNeRisposti) {
  BancoComandi banco;
  // Matching is exact: a capital letter, a trailing space or a newline makes another name. The
  // last entry gives its length, 10, because a plain literal would end at the NUL and become the
  // valid "versione".
  for (const std::string& nome : std::vector<std::string>{"Versione", "versione ", "", "VERSIONE", "esporta\n",
                                                          std::string("versione\0x", 10)}) {
    const auto e = banco.chiama(nome);
    EXPECT_FALSE(e.gestita) << nome;
    // An unknown name is only reported through gestita. The dispatcher sends no reply, so the text
    // checked below is left to the caller to send.
    EXPECT_EQ(e.risposta->risposte(), 0);
    EXPECT_EQ(comandi::testo_comando_sconosciuto(nome), "Command " + nome + " not found");
  }
  EXPECT_EQ(banco.esecutore->in_attesa(), 0u);
}

TEST(Smistatore, SeiComandiSubitoGliAltriComeCompito) {
  BancoComandi banco;
  const std::vector<std::string> subito{"versione",           "leggi_log",            "percorso_log",
                                        "archivio_da_aprire", "comando_installazione", "ferma_lavoro"};
  const std::vector<std::string> compiti{
      "stato_avvio",        "scegli_portable",    "installa_qui",       "associa_file",
      "disassocia_file",    "associazione_attiva", "controlla_aggiornamenti", "svuota_log",
      "winget_disponibile", "programma_installato", "scansiona",          "percorsi_esterni",
      "dipendenze_progetto", "esegui_dipendenza", "installa_programma", "esporta",
      "ispeziona_archivio", "catena_archivio",    "importa_archivio",   "importa_catena",
      "specchio_anteprima", "specchio_esegui",    "specchio_decifra"};
  // The sum, 6 + 23, only ties the two lists together. A new command has to be added by hand to
  // the list that matches how it is answered, and the total raised.
  EXPECT_EQ(subito.size() + compiti.size(), 29u);
  for (const auto& n : subito) {
    // One argument object serves all six: comando_installazione needs the id, and the others also
    // answer without arguments.
    const auto e = banco.invia(n, {{"id", "Git.Git"}});
    EXPECT_TRUE(e.gestita && e.subito) << n;
    EXPECT_TRUE(comandi::e_comando(n));
  }
  // The loop above ran ferma_lavoro, which raised the stop flag, so it is lowered here before it
  // can reach later tests.
  imposta_stop(false);
  // Every task is given to the executor and nothing is answered yet; the
  // arguments are refused later, on the task, not here.
  for (const auto& n : compiti) {
    const auto e = banco.invia(n, Json::array());
    EXPECT_TRUE(e.gestita) << n;
    EXPECT_FALSE(e.subito) << n;
    EXPECT_TRUE(comandi::e_comando(n));
  }
  // invia queues a task without running it, so all 23 are still waiting and none of their work has
  // been done.
  EXPECT_EQ(banco.esecutore->in_attesa(), compiti.size());
}

TEST_F(Comandi, ComandiSubito) {
  // Replies are compared as JSON text, so a string result keeps its quotes and null is the four
  // letters.
  EXPECT_EQ(banco.ok("versione"), "\"1.1.1\"");
  // The path goes through the same JSON writer because its backslashes are escaped in the reply.
  EXPECT_EQ(banco.ok("percorso_log"), json_compatto(Json(percorso_log())));
  EXPECT_EQ(banco.ok("archivio_da_aprire"), "\"\"");
  // The archive the program was started with, as often as it is asked.
  BancoComandi con_archivio("C:\\Dati\\x.age");
  EXPECT_EQ(con_archivio.ok("archivio_da_aprire"), "\"C:\\\\Dati\\\\x.age\"");
  EXPECT_EQ(con_archivio.ok("archivio_da_aprire"), "\"C:\\\\Dati\\\\x.age\"");
  EXPECT_EQ(banco.ok("comando_installazione", {{"id", "Git.Git"}}),
            "\"winget install --id Git.Git --accept-package-agreements --accept-source-agreements\"");
  // An id that is present but malformed gets the command's own short code. A missing id, below, is
  // refused earlier by the argument decoding, with the longer text that names the key.
  EXPECT_EQ(banco.errore("comando_installazione", {{"id", "git"}}), "programma_non_valido");
  EXPECT_EQ(banco.errore("comando_installazione", {{"id", "Git. Git"}}), "programma_non_valido");
  EXPECT_EQ(banco.errore("comando_installazione"),
            "invalid args `id` for command `comando_installazione`: command comando_installazione missing required "
            "key id");
}

TEST_F(Comandi, FermaLavoroScriveLaRigaPrimaDellaBandiera) {
  imposta_stop(false);
  // The sink sees the flag as it was when the line was written.
  const auto prima = leggi_log().size();
  EXPECT_EQ(banco.ok("ferma_lavoro"), "null");
  EXPECT_TRUE(fermato_richiesto());
  const auto voci = voci_da(prima);
  // This must be an ASSERT: with no entry, voci[0] on the next line would read past the end.
  ASSERT_EQ(voci.size(), 1u);
  EXPECT_EQ(voci[0], (std::pair<std::string, std::string>{"info", "ferma: richiesto dall'utente"}));
  imposta_stop(false);
}

TEST_F(Comandi, SvuotaLogPoiLeggiLog) {
  scrivi_log("info", "qualcosa di prima");
  // svuota_log is a queued task while leggi_log is answered at once, so ok has to run the queue
  // before it returns. The clearing is then logged itself, which leaves one entry instead of none.
  EXPECT_EQ(banco.ok("svuota_log"), "null");
  const Json log = Json::parse(banco.ok("leggi_log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["livello"], "info");
  EXPECT_EQ(log[0]["messaggio"], "registro svuotato dall'utente");
  // This fixes the key order of an entry as well as its content: istante is the first key met when
  // iterating.
  EXPECT_EQ(log[0].begin().key(), "istante");
}

// The frame's refusals: first key in decoding order, nothing run or logged.
TEST_F(Comandi, RifiutiDegliArgomenti) {
  struct Caso {
    const char* comando;
    Json argomenti;
    std::string atteso;
  };
  const std::string pre = "invalid args `associa` for command `installa_qui`: ";
  // lingua is decoded before associa, so an empty object is refused for lingua, and associa is
  // only reached once lingua is valid. A null is a wrong type, not a missing key. Arrays and bare
  // strings have no keys, so ["it", true] is not read by position. In radici, "a" passes and the
  // refusal comes from the 1 after it.
  const std::vector<Caso> casi{
      {"installa_qui", {{"lingua", "it"}}, pre + "command installa_qui missing required key associa"},
      {"installa_qui", {{"lingua", "it"}, {"associa", "true"}}, pre + "invalid type: string, expected a boolean"},
      {"installa_qui", {{"lingua", "it"}, {"associa", nullptr}}, pre + "invalid type: null, expected a boolean"},
      {"installa_qui", Json::object(),
       "invalid args `lingua` for command `installa_qui`: command installa_qui missing required key lingua"},
      {"installa_qui", Json::array({"it", true}),
       "invalid args `lingua` for command `installa_qui`: command installa_qui missing required key lingua"},
      {"installa_qui", "lingua",
       "invalid args `lingua` for command `installa_qui`: command installa_qui missing required key lingua"},
      {"scansiona", {{"radici", {"a", 1}}},
       "invalid args `radici` for command `scansiona`: invalid type: integer, expected a string"},
      {"scansiona", {{"radici", "C:\\a"}},
       "invalid args `radici` for command `scansiona`: invalid type: string, expected a sequence"},
      {"ispeziona_archivio", {{"archivio", "a.age"}, {"password", 12.5}},
       "invalid args `password` for command `ispeziona_archivio`: invalid type: floating point, expected a string"},
      {"ispeziona_archivio", {{"archivio", "a.age"}, {"password", "x"}, {"destinazione", Json::object()}},
       "invalid args `destinazione` for command `ispeziona_archivio`: invalid type: map, expected a string"},
      {"importa_catena",
       {{"archivio", "a"}, {"password", "x"}, {"destinazione", "d"}, {"ripristinaMemoria", false},
        {"sostituisci", nullptr}},
       "invalid args `sostituisci` for command `importa_catena`: invalid type: null, expected a boolean"},
  };
  // The flag is raised beforehand so that a refused command which lowered it would be noticed by
  // the check after the loop.
  imposta_stop(true);
  const auto prima = leggi_log().size();
  for (const auto& c : casi) EXPECT_EQ(banco.errore(c.comando, c.argomenti), c.atteso) << c.argomenti.dump();
  EXPECT_TRUE(voci_da(prima).empty());
  EXPECT_TRUE(valori_scritti(CHIAVE_IMPOSTAZIONI).empty());
  EXPECT_TRUE(fermato_richiesto());
  imposta_stop(false);
}

TEST_F(Comandi, PayloadDiByte) {
  // The last argument marks the payload as bytes. The refusal is still produced on the task, so
  // the reply has no text to compare until esegui_tutti has run.
  auto e = banco.invia("installa_qui", Json(), true);
  banco.esecutore->esegui_tutti();
  EXPECT_EQ(e.risposta->testo(),
            "invalid args `lingua` for command `installa_qui`: command installa_qui expected a value for key lingua "
            "but the IPC call used a bytes payload");
  // A command without keys does not look at the payload.
  e = banco.invia("versione", Json(), true);
  EXPECT_EQ(e.risposta->testo(), "\"1.1.1\"");
}

TEST_F(Comandi, ChiaviInPiuIgnorate) {
  // modo would be a wrong type for a string key, yet it is never decoded. The id with a space
  // gives a plain false here, whereas comando_installazione answers such an id with an error.
  EXPECT_EQ(banco.ok("programma_installato", {{"id", "con spazio"}, {"modo", 3}}), "false");
}

TEST(LetturaArgomenti, ProfonditaLimitata) {
  // The limit is inclusive: nesting of exactly PROFONDITA_ARGOMENTI arrays is still read. The
  // 100000 levels below must come back as an error value, not exhaust the stack.
  std::string fondo(comandi::PROFONDITA_ARGOMENTI, '[');
  fondo += std::string(comandi::PROFONDITA_ARGOMENTI, ']');
  EXPECT_TRUE(comandi::leggi_json_pagina(fondo).ok());
  std::string troppo(100000, '[');
  troppo += std::string(100000, ']');
  const auto r = comandi::leggi_json_pagina(troppo);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a starts-with test. Only the prefix is fixed, and the parser's detail
  // after it may vary.
  EXPECT_EQ(r.errore().rfind("argomenti_non_validi: ", 0), 0u);
  EXPECT_FALSE(comandi::leggi_json_pagina("{\"a\":").ok());
  // A bare string is valid at this stage, since the shape of the message is checked separately by
  // leggi_chiamata.
  EXPECT_TRUE(comandi::leggi_json_pagina("\"testo\"").ok());
}

// The one reader of the envelope, for the window and the test bridge.
TEST(LetturaArgomenti, Busta) {
  // comando must be present and a string, though it may be empty, which the dispatcher then
  // declines as unknown. argomenti may be missing and becomes null; it may also be an array, since
  // its shape is judged later, during decoding. Key order and extra keys do not matter.
  const struct {
    const char* testo;
    const char* nome;  // nullptr: refused
    Json argomenti;
  } casi[] = {
      {R"({"comando":"versione","argomenti":{"a":1}})", "versione", Json{{"a", 1}}},
      {R"({"comando":"versione"})", "versione", Json()},
      {R"({"argomenti":{},"comando":"x","altro":true})", "x", Json::object()},
      {R"({"comando":"","argomenti":[1]})", "", Json::array({1})},
      {R"({"comando":3,"argomenti":{}})", nullptr, {}},
      {R"({"argomenti":{}})", nullptr, {}},
      {R"(["versione"])", nullptr, {}},
      {R"("versione")", nullptr, {}},
      {"null", nullptr, {}},
  };
  for (const auto& c : casi) {
    auto busta = comandi::leggi_json_pagina(c.testo);
    // Every row is valid JSON, so a refusal further down can only come from leggi_chiamata.
    ASSERT_TRUE(busta.ok()) << c.testo;
    const auto ch = comandi::leggi_chiamata(std::move(*busta));
    if (!c.nome) {
      ASSERT_FALSE(ch.ok()) << c.testo;
      EXPECT_EQ(ch.errore(), "messaggio_non_valido");
      continue;
    }
    ASSERT_TRUE(ch.ok()) << c.testo;
    EXPECT_EQ(ch->nome, c.nome);
    EXPECT_EQ(ch->argomenti, c.argomenti) << c.testo;
    // The envelope text says nothing about these two fields, so the reader leaves them at false
    // and nullptr.
    EXPECT_FALSE(ch->payload_byte);
    EXPECT_EQ(ch->risposta, nullptr);
  }
}

}  // namespace
}  // namespace parvex::test
