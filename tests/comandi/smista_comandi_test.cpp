// Every command body through the dispatcher, on temporary folders with the
// real operations: answers, refusals, log lines, events and the stop flag.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "comandi/banco_comandi.h"
#include "comandi/smista.h"
#include "import/anteprima.h"
#include "supporto/costruttore_archivi.h"
#include "installazione/aggiornamenti.h"
#include "installazione/associazione.h"
#include "installazione/ambiente_prova.h"
#include "registro/avanzamento.h"
#include "registro/log.h"

namespace parvex::test {
namespace {

using Righe = std::vector<std::pair<std::string, std::string>>;

// The password every test uses, easy to look for in logs, events and errors.
const std::string SEGRETO = "PAROLA-SEGRETISSIMA-7431";

// Gives each test its own temporary project, its own bench and a mark in the log. The project
// holds the three small files that SetUp writes, and the counts of 3 in the tests below are those
// files. The stop flag is reached through free functions and is not part of the fixture, so both
// SetUp and TearDown lower it.
class CorpiComandi : public AmbienteInstallazione {
 protected:
  void SetUp() override {
    AmbienteInstallazione::SetUp();
    // Both variables lead to an empty folder inside the temporary one, so that a command that
    // looks in the user's home by either name does not depend on the machine's real one.
    var_.imposta("HOME", pf::testo_percorso(t_.percorso() / "casa"));
    var_.imposta("USERPROFILE", pf::testo_percorso(t_.percorso() / "casa"));
    fs::create_directories(t_.percorso() / "casa");
    radice_ = t_.percorso() / "progetto";
    scrivi(radice_ / "leggimi.txt", "ciao");
    scrivi(radice_ / "src" / "main.c", "int main(void) { return 0; }\n");
    scrivi(radice_ / "dati" / "tabella.csv", std::string(3000, 'x'));
    imposta_stop(false);
    // Taken last, so that lines written during the set-up stay out of righe().
    inizio_ = leggi_log().size();
  }
  void TearDown() override {
    // Many tests end with the flag raised; left so, it could reach the next test.
    imposta_stop(false);
    AmbienteInstallazione::TearDown();
  }

  std::string testo(const fs::path& p) const { return pf::testo_percorso(p); }
  // Reads the log afresh at each call, from the mark onwards, so two calls with a command between
  // them may differ.
  Righe righe() const { return voci_da(inizio_); }
  // Moves the mark and erases nothing: older lines can still be read with voci_da(0), as the
  // password test does.
  void ricomincia_log() { inizio_ = leggi_log().size(); }
  // The phases of the events with this name, in the order they were sent. It covers all events
  // since the bench was made, since ricomincia_log moves the log's mark but not the events.
  std::vector<std::string> fasi(const std::string& evento) {
    std::vector<std::string> f;
    for (const auto& [n, p] : banco.eventi->chiamate())
      if (n == evento) f.push_back(Json::parse(p)["fase"]);
    return f;
  }

  // A complete set of arguments for a full export with a password. Tests change or erase single
  // keys of the copy they get, so that one departure at a time is tried.
  Json argomenti_esporta(const fs::path& destinazione) {
    return {{"radici", {testo(radice_)}}, {"esterni", Json::array()}, {"destinazione", testo(destinazione)},
            {"password", SEGRETO},        {"nome", "prova"},          {"modo", "completo"},
            {"conCache", false},          {"base", nullptr},          {"includiSegreti", true},
            {"includiMedia", true},       {"includiCopieSpecchio", true}, {"includiMemoria", false},
            {"lingua", "it"}};
  }
  // An archive of the test's project, made through the command.
  std::string archivio() {
    const fs::path d = t_.percorso() / "archivi";
    fs::create_directories(d);
    // The export behind this also writes log lines and sends events, so a test that checks either
    // must take its mark after the call.
    return Json::parse(banco.ok("esporta", argomenti_esporta(d)))["archivio"];
  }

  BancoComandi banco;
  fs::path radice_;
  std::size_t inizio_ = 0;
};

// Gives the keys in the object's own order, which is the order of the JSON text. Comparing the
// result with a fixed list therefore checks the order of an answer's fields as well as their
// names.
std::vector<std::string> chiavi(const Json& o) {
  std::vector<std::string> k;
  for (const auto& [c, _] : o.items()) k.push_back(c);
  return k;
}

TEST_F(CorpiComandi, ImpostazioniEInstallazione) {
  // Compared as text, so the order of the fields and the null language count too.
  EXPECT_EQ(banco.ok("stato_avvio"),
            json_compatto(Json{{"primo_avvio", true}, {"installato", false}, {"lingua", nullptr},
                               {"cartella", stato_avvio().cartella}}));
  EXPECT_EQ(banco.ok("scegli_portable", {{"lingua", "de"}}), "null");
  // Staying portable ends the first run, but the language chosen with it is not reported back: it
  // shows up in the log line alone.
  EXPECT_EQ(Json::parse(banco.ok("stato_avvio"))["lingua"], nullptr);
  EXPECT_EQ(Json::parse(banco.ok("stato_avvio"))["primo_avvio"], false);
  EXPECT_EQ(banco.ok("disassocia_file"), "null");
  EXPECT_EQ(banco.ok("associazione_attiva"), "false");
  const std::string cartella = Json::parse(banco.ok("installa_qui", {{"lingua", "en"}, {"associa", false}}));
  EXPECT_EQ(cartella, stato_avvio().cartella);
  EXPECT_EQ(righe(), (Righe{{"info", "scelta: resta portable (lingua de)"},
                            {"info", "associazione: rimossa"},
                            {"info", "installato in " + cartella}}));
  // Set only now, after the log has been compared, so that the commands above ran without the
  // refusal and the failure below adds no line to that list.
  rifiuta(rifiuta_se_contiene(PROGID_ARCHIVIO));
  // rfind with position 0 can match at the start only, so a result of 0 means that the text begins
  // with this prefix. What follows the prefix is left open. The same test is used throughout for
  // texts whose end varies.
  EXPECT_EQ(banco.errore("associa_file").rfind("registro_non_scrivibile: ", 0), 0u);
  // An identifier with a space is answered with false here, while installa_programma refuses one
  // as an error.
  EXPECT_EQ(banco.ok("programma_installato", {{"id", "con spazio.x"}}), "false");
}

TEST_F(CorpiComandi, ControlloAggiornamentiFallitoNonEUnErrore) {
  // The check is pointed at this machine itself, so the failure does not depend on an outside
  // network.
  imposta_controllo_per_prova(ImpostazioniControllo{"https://127.0.0.1:9/versione.json", std::nullopt,
                                                    std::chrono::milliseconds(2000)});
  const Json info = Json::parse(banco.ok("controlla_aggiornamenti"));
  // The setting is taken back as soon as the answer is in, because it is held outside the fixture
  // and would otherwise last into later tests.
  imposta_controllo_per_prova(std::nullopt);
  EXPECT_EQ(chiavi(info), (std::vector<std::string>{"disponibile", "qui", "ultima", "dove"}));
  // The failure shows up as no update available and an empty latest version, in an answer of the
  // usual shape, and it leaves no log line.
  EXPECT_EQ(info["disponibile"], false);
  EXPECT_EQ(info["ultima"], "");
  EXPECT_TRUE(righe().empty());
}

TEST_F(CorpiComandi, ScansioneElencoVuotoERadiceMancante) {
  // The extra key modo is not one the other scans send; it must not make the command refuse the
  // call.
  EXPECT_EQ(banco.ok("scansiona", {{"radici", Json::array()}, {"modo", "x"}}), "[]");
  auto r = righe();
  // With no roots there is just a start line and an end line.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (std::pair<std::string, std::string>{"info", "scansiona: avvio, radici=[]"}));
  EXPECT_EQ(r[1].second.rfind("scansiona: concluso in ", 0), 0u);

  ricomincia_log();
  const std::string manca = testo(t_.percorso() / "non-c-e");
  const Json rapporti = Json::parse(banco.ok("scansiona", {{"radici", {testo(radice_), manca}}}));
  ASSERT_EQ(rapporti.size(), 2u);
  EXPECT_EQ(rapporti[0]["esiste"], true);
  EXPECT_EQ(rapporti[1]["esiste"], false);
  EXPECT_EQ(rapporti[1]["radice"], manca);
  EXPECT_EQ(chiavi(rapporti[0]).front(), "radice");
  r = righe();
  // The start and end lines seen above plus three for the two roots. The missing root takes two of
  // them, first a warning and then a summary of 0 byte, so it is reported and does not end the
  // scan.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[2], (std::pair<std::string, std::string>{"avviso", "scansiona: la cartella non esiste: " + manca}));
  EXPECT_EQ(r[3].second.rfind("scansiona: " + manca + ", 0 byte, ", 0), 0u);
  // These events include those of the first call, if it sent any; all of them must carry the one
  // phase of a scan.
  const auto f = fasi("export-avanzamento");
  ASSERT_FALSE(f.empty());
  for (const auto& x : f) EXPECT_EQ(x, "analisi");
}

TEST_F(CorpiComandi, PercorsiEsterniEDipendenze) {
  EXPECT_EQ(banco.ok("percorsi_esterni", {{"radici", {testo(radice_)}}}), "[]");
  EXPECT_EQ(righe(), (Righe{{"info", "percorsi_esterni: 0 trovati"}}));
  ricomincia_log();
  // Added after the first check because the fixture's project has no step of its own. The manifest
  // names no dependencies, so its step counts as already satisfied, and the log says 1 step with 0
  // to do.
  scrivi(radice_ / "web" / "package.json", "{}");
  const Json passi = Json::parse(banco.ok("dipendenze_progetto", {{"radici", {testo(radice_)}}}));
  ASSERT_EQ(passi.size(), 1u);
  EXPECT_EQ(chiavi(passi[0]),
            (std::vector<std::string>{"genere", "cartella", "comando", "soddisfatto", "lungo", "dettaglio"}));
  EXPECT_EQ(passi[0]["soddisfatto"], true);
  EXPECT_EQ(righe(), (Righe{{"info", "dipendenze: 1 passi, 0 da fare"}}));
}

TEST_F(CorpiComandi, ConsoleRifiutateNonAvvianoNulla) {
  // The first call has a kind that is not accepted. The second has a good kind, but the folder,
  // though it exists, holds no package.json.
  EXPECT_EQ(banco.errore("esegui_dipendenza", {{"genere", "gradle"}, {"cartella", testo(radice_)}}),
            "passo_non_valido");
  EXPECT_EQ(banco.errore("esegui_dipendenza", {{"genere", "npm"}, {"cartella", testo(radice_)}}),
            "cartella_non_valida");
  // The first has no dot, the second has a space, and the third is 102 characters long with
  // nothing after its dot.
  for (const std::string& id : std::vector<std::string>{"git", "Git Git.x", std::string(101, 'a') + "."})
    EXPECT_EQ(banco.errore("installa_programma", {{"id", id}}), "programma_non_valido");
  // Two refused steps and three refused programs make five lines, one for each refusal.
  EXPECT_EQ(righe().size(), 5u);
  for (const auto& [livello, _] : righe()) EXPECT_EQ(livello, "errore");
  // A console started by mistake would report from elsewhere and later, so the check gives such an
  // event a moment to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(banco.eventi->chiamate().empty());
}

TEST_F(CorpiComandi, EsportaEsitoEventiERighe) {
  const fs::path d = t_.percorso() / "archivi";
  fs::create_directories(d);
  Json a = argomenti_esporta(d);
  a.erase("base");  // a missing base is a null base
  // Raised on purpose: the export must treat it as left over from before, clear it and run to the
  // end.
  imposta_stop(true);
  const Json esito = Json::parse(banco.ok("esporta", a));
  EXPECT_FALSE(fermato_richiesto());
  EXPECT_EQ(chiavi(esito), (std::vector<std::string>{"archivio", "guida", "bytes_scritti", "file_archiviati",
                                                     "saltati_per_flag", "cambiati_durante", "non_archiviati",
                                                     "lasciati_per_nome", "per_nome", "lavoro"}));
  EXPECT_TRUE(esito["bytes_scritti"].is_number_unsigned());
  EXPECT_EQ(esito["file_archiviati"], 3u);
  EXPECT_TRUE(fs::is_regular_file(pf::percorso_da_testo(esito["archivio"].get<std::string>())));
  const auto f = fasi("export-avanzamento");
  // The number of records is not fixed, so the test pins the first phase, the last one, and the
  // presence of archiving somewhere between them.
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f.front(), "analisi");
  EXPECT_EQ(f.back(), "chiusura");
  EXPECT_NE(std::find(f.begin(), f.end(), "archiviazione"), f.end());
  const auto r = righe();
  EXPECT_EQ(r.front().second.rfind("esporta: avvio, radici=", 0), 0u);
  EXPECT_EQ(r.back().second.rfind("esporta: FATTO in ", 0), 0u);

  // The writer's refusal: answered unchanged, one outcome line.
  ricomincia_log();
  a["modo"] = "intelligente";
  a["password"] = "";
  EXPECT_EQ(banco.errore("esporta", a), "password_obbligatoria");
  // This line pins the level. The text holds an elapsed time that changes from run to run, so only
  // its beginning is checked, just below.
  EXPECT_EQ(righe().back(), (std::pair<std::string, std::string>{"errore", righe().back().second}));
  EXPECT_EQ(righe().back().second.rfind("esporta: FALLITO dopo ", 0), 0u);
}

TEST_F(CorpiComandi, EsportaRifiutataPrimaDiTutto) {
  const fs::path d = t_.percorso() / "archivi";
  // Three ways to get an argument wrong: null for a boolean, a text for a boolean, and a key left
  // out.
  for (const auto& [chiave, valore] : std::vector<std::pair<std::string, Json>>{
           {"conCache", nullptr}, {"includiMemoria", "true"}, {"lingua", Json()}}) {
    Json a = argomenti_esporta(d);
    // A null value has two meanings in this table. For lingua it means that the key is erased,
    // while for conCache the null itself is sent, so the key's name must be tested as well.
    if (valore.is_null() && chiave == "lingua")
      a.erase("lingua");
    else
      a[chiave] = valore;
    // A job that starts clears the flag, as the test above shows. Finding it still raised after
    // the refusal proves that the arguments were turned down before the job began.
    imposta_stop(true);
    const auto n = banco.eventi->chiamate().size();
    const std::string e = banco.errore("esporta", a);
    EXPECT_EQ(e.rfind("invalid args `" + chiave + "` for command `esporta`: ", 0), 0u) << e;
    EXPECT_TRUE(fermato_richiesto());
    EXPECT_EQ(banco.eventi->chiamate().size(), n);
  }
  // Checked once for all three calls: a call refused for its arguments does not leave even a start
  // line.
  EXPECT_TRUE(righe().empty());
}

// The inspection's answer is the compact text of its record as declared,
// byte for byte, though written a piece at a time: an archive made by the
// export, and one whose long lists hold texts that need escaping.
TEST_F(CorpiComandi, IspezioneComeIlSuoRecord) {
  ManifestoLetto m = test::manifesto_di_prova();
  // Quotes and backslashes must be escaped in the JSON text, so the lists are given paths that
  // contain both.
  m.radici.push_back(RadiceLetta{"progetto", "C:\\u\\\"p\"", "git@x:y", {JunctionLetta{"a/b", "C:\\z", true}}});
  m.memoria = {{"progetto", "C:\\u\\m"}};
  m.programmi = {"Git.Git"};
  m.catena = CatenaLetta{"differenziale", "base.tar.gz", "2024-05-30_10-00", 3};
  // The second path adds a letter outside ASCII, a control character and a tab, and its size is
  // the largest 64-bit unsigned number, which would come out wrong if written as signed or as
  // floating point.
  m.indice = {VoceIndiceLetta{"dati/app/\"virgolette\"\\barra", 4, 1700000000},
              VoceIndiceLetta{"dati/app/caff\u00e8/\x01\t.txt", 18446744073709551615u, 0}};
  // The last entry holds the byte 0x7f, a control character that JSON does not require to be
  // escaped, so both ways of writing must agree on it.
  m.eliminati = {"dati/app/vecchio \u00e9", "dati/app/\"x\"", "esterni/\x7f"};
  const fs::path fatto = t_.percorso() / "fatto.tar.gz";
  test::scrivi_archivio(fatto, test::CostruttoreTar()
                                   .manifesto(test::testo_manifesto(m))
                                   .file("dati/app/a.txt", "alfa")
                                   .file("memoria/progetto/m.md", "m")
                                   .tar());
  // Bears the name of the root added to the manifest, so that the third case inspects against a
  // destination where something is already there.
  fs::create_directories(t_.percorso() / "dest" / "progetto");
  const std::string esportato = archivio();
  const struct {
    std::string archivio, password;
    std::optional<std::string> destinazione;
  } casi[] = {{esportato, SEGRETO, std::nullopt},
              {testo(fatto), "", std::nullopt},
              {testo(fatto), "", testo(t_.percorso() / "dest")}};
  for (const auto& c : casi) {
    Json a{{"archivio", c.archivio}, {"password", c.password}};
    std::optional<fs::path> dest;
    // The key is left out when the case has no destination, and the direct call below then gets an
    // empty optional, so both sides are asked the same question.
    if (c.destinazione) {
      a["destinazione"] = *c.destinazione;
      dest = pf::percorso_da_testo(*c.destinazione);
    }
    // The expected text is built here from the whole record in memory. The test therefore compares
    // two ways of writing one answer, and a change to the record's fields needs no new text here.
    const auto atteso = import::esamina_archivio(pf::percorso_da_testo(c.archivio), c.password, dest);
    ASSERT_TRUE(atteso.ok()) << atteso.errore();
    EXPECT_EQ(banco.ok("ispeziona_archivio", a), json_compatto(import::json_anteprima_archivio(*atteso))) << c.archivio;
  }
}

// A manifest far larger than any answer the page can take: each of the four
// commands refuses it before holding it, and the import writes nothing.
TEST_F(CorpiComandi, ManifestoOltreIlLimiteDeiComandi) {
  std::string t = test::testo_manifesto(test::manifesto_di_prova());
  const std::string riga = ",\"dati/app/tolto\"";
  // The opening of the list is 14 characters long, quotes, colon, space and bracket included, so
  // this is the position just after the bracket.
  const std::size_t posto = t.rfind("\"eliminati\": [") + 14;
  std::string elenco = "\"dati/app/tolto\"";
  // The loop adds 17 bytes at a time while list and manifest together are within the bound, so the
  // list ends at most 17 bytes past it. The bound plus one row is therefore enough room, and the
  // string need not grow by copying.
  elenco.reserve(comandi::MANIFESTO_MASSIMO_COMANDI + riga.size());
  while (elenco.size() + t.size() <= comandi::MANIFESTO_MASSIMO_COMANDI) elenco += riga;
  t.insert(posto, elenco);
  elenco = std::string();
  const fs::path arch = t_.percorso() / "grande.tar.gz";
  test::scrivi_archivio(arch, test::CostruttoreTar().manifesto(t).file("dati/app/a.txt", "alfa").tar());
  t = std::string();
  const fs::path dest = t_.percorso() / "dest";
  const std::string prefisso = "manifesto_non_valido: manifest too large: ";
  const Json base{{"archivio", testo(arch)}, {"password", ""}};
  // The two inspections take the base arguments alone; the two imports need three more keys.
  Json import = base;
  import.update({{"destinazione", testo(dest)}, {"ripristinaMemoria", false}, {"sostituisci", false}});
  for (const auto& [comando, argomenti] : std::vector<std::pair<std::string, Json>>{
           {"ispeziona_archivio", base}, {"catena_archivio", base}, {"importa_archivio", import},
           {"importa_catena", import}}) {
    const std::string e = banco.errore(comando, argomenti);
    EXPECT_EQ(e.rfind(prefisso, 0), 0u) << comando << ": " << e.substr(0, 200);
  }
  // The archive's file dati/app/a.txt would be restored below app in the destination.
  EXPECT_FALSE(fs::exists(dest / "app")) << "nothing restored";
}

// A manifest within the bound whose answer would pass its own: index rows
// written as arrays grow fourfold in the answer's form.
TEST_F(CorpiComandi, RispostaDellIspezioneOltreIlLimite) {
  // A row takes 10 bytes in the manifest, comma included, and is reckoned at 42 in the answer.
  // With a bound of 4200, say, this gives 101 rows: 4242 bytes of answer, past the bound, from
  // about 1010 bytes of manifest.
  const std::size_t quante = comandi::RISPOSTA_MASSIMA_ISPEZIONE / 42 + 1;
  std::string t = R"({"modo":"completo","versione":1,"creato":"c","utente_origine":"u","radici":[],"memoria":[],)"
                  R"("percorsi_esterni":[],"programmi":[],"opzioni":[false,false,false,false],"indice":[["a",0,0])";
  t.reserve(t.size() + quante * 10 + 32);
  // Starts from 1 because the opening text already holds the first row.
  for (std::size_t i = 1; i < quante; ++i) t += R"(,["a",0,0])";
  t += R"(],"eliminati":[]})";
  // Were the manifest itself too large, the command would refuse it for that reason and the limit
  // on the answer would go untested.
  ASSERT_LT(t.size(), comandi::MANIFESTO_MASSIMO_COMANDI);
  const fs::path arch = t_.percorso() / "righe.tar.gz";
  test::scrivi_archivio(arch, test::CostruttoreTar().manifesto(t).tar());
  t = std::string();
  ricomincia_log();
  const std::string e = banco.errore("ispeziona_archivio", {{"archivio", testo(arch)}, {"password", ""}});
  EXPECT_EQ(e, "manifesto_non_valido: manifest too large to answer: more than " +
                   std::to_string(comandi::RISPOSTA_MASSIMA_ISPEZIONE) + " bytes of JSON");
  // The start line is written before the archive is read, so a refusal leaves two lines, the
  // second with the same text as the answer.
  EXPECT_EQ(righe(), (Righe{{"info", "ispeziona: " + testo(arch) + " -> (solo lettura)"},
                            {"errore", "ispeziona: FALLITO: " + e}}));
}

TEST_F(CorpiComandi, IspezionaCatenaEImporta) {
  const std::string arch = archivio();
  // Drops the lines of the export that archivio() has just run.
  ricomincia_log();
  // No destination: left out, or null.
  for (const Json& a : {Json{{"archivio", arch}, {"password", SEGRETO}},
                        Json{{"archivio", arch}, {"password", SEGRETO}, {"destinazione", nullptr}}}) {
    const Json v = Json::parse(banco.ok("ispeziona_archivio", a));
    EXPECT_EQ(chiavi(v).front(), "manifesto");
    EXPECT_EQ(v["sovrascriverebbe"], Json::array());
    EXPECT_EQ(v["file_totali"], 3u);
  }
  EXPECT_EQ(banco.ok("ispeziona_archivio", {{"archivio", arch}, {"password", SEGRETO}, {"destinazione", ""}})
                .front(),
            '{');
  // A destination left out and a null one are logged alike, as read only. One that is given is
  // logged as it stands, even when nothing follows the arrow.
  EXPECT_EQ(righe(), (Righe{{"info", "ispeziona: " + arch + " -> (solo lettura)"},
                            {"info", "ispeziona: " + arch + " -> (solo lettura)"},
                            {"info", "ispeziona: " + arch + " -> "}}));
  ricomincia_log();
  EXPECT_EQ(banco.errore("ispeziona_archivio", {{"archivio", arch}, {"password", "sbagliata"}}),
            "password_errata_o_archivio_corrotto");
  EXPECT_EQ(righe().back(),
            (std::pair<std::string, std::string>{"errore", "ispeziona: FALLITO: password_errata_o_archivio_corrotto"}));

  ricomincia_log();
  const Json catena = Json::parse(banco.ok("catena_archivio", {{"archivio", arch}, {"password", SEGRETO}}));
  ASSERT_EQ(catena.size(), 1u);
  EXPECT_EQ(chiavi(catena[0]), (std::vector<std::string>{"file", "tipo", "creato", "progressivo", "radici"}));
  // A full export depends on no other archive, so its chain is itself alone, with progressive
  // number 0.
  EXPECT_EQ(catena[0]["tipo"], "pieno");
  EXPECT_EQ(catena[0]["progressivo"], 0);
  EXPECT_EQ(righe(), (Righe{{"info", "catena: " + arch + " -> 1 anelli"}}));

  // One archive: clears the stop flag, reports import progress.
  ricomincia_log();
  const std::string dest = testo(t_.percorso() / "ripristino");
  const Json argomenti{{"archivio", arch},           {"password", SEGRETO}, {"destinazione", dest},
                       {"ripristinaMemoria", false}, {"sostituisci", false}};
  // As with the export, the request is older than the job and must be cleared, not obeyed.
  imposta_stop(true);
  const Json esito = Json::parse(banco.ok("importa_archivio", argomenti));
  EXPECT_FALSE(fermato_richiesto());
  EXPECT_EQ(chiavi(esito), (std::vector<std::string>{"file_estratti", "junction_ricreate", "junction_fallite",
                                                     "memoria_ripristinata", "da_fare_a_mano",
                                                     "radici_ripristinate", "anelli", "rifiutate",
                                                     "cartelle_vecchie", "lavoro"}));
  EXPECT_EQ(esito["file_estratti"], 3u);
  auto f = fasi("import-avanzamento");
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f.front(), "controllo");
  EXPECT_EQ(f.back(), "collegamenti");
  EXPECT_EQ(righe().front(),
            (std::pair<std::string, std::string>{"info", "importa: " + arch + " -> " + dest +
                                                             " (memoria=false sostituisci=false)"}));
  EXPECT_EQ(righe().back().second.rfind("importa: FATTO in ", 0), 0u);

  // The chain import leaves the flag alone and sums the files.
  ricomincia_log();
  // Raised before the call and still raised after it, and yet all three files are restored: this
  // command neither clears the request nor is cut short by it here.
  imposta_stop(true);
  Json catena_arg = argomenti;
  // The import above has already filled this destination, so the chain is told to replace what it
  // finds.
  catena_arg["sostituisci"] = true;
  EXPECT_EQ(Json::parse(banco.ok("importa_catena", catena_arg))["file_estratti"], 3u);
  EXPECT_TRUE(fermato_richiesto());
  imposta_stop(false);
  EXPECT_EQ(righe().front(),
            (std::pair<std::string, std::string>{"info", "importa catena: " + arch + " -> " + dest}));
  // The last 8 characters of the line are the comma, the space and "3 file"; the elapsed time
  // before them varies.
  EXPECT_EQ(righe().back().second.substr(righe().back().second.size() - 8), ", 3 file");

  // A wrong password: the failure line with the elapsed time, the flag cleared.
  ricomincia_log();
  imposta_stop(true);
  Json sbagliata = argomenti;
  sbagliata["password"] = "sbagliata";
  EXPECT_EQ(banco.errore("importa_archivio", sbagliata), "password_errata_o_archivio_corrotto");
  // The flag is cleared although nothing is restored, so the clearing does not depend on the
  // password being right.
  EXPECT_FALSE(fermato_richiesto());
  const auto ultima = righe().back();
  EXPECT_EQ(ultima.first, "errore");
  EXPECT_EQ(ultima.second.rfind("importa: FALLITO dopo ", 0), 0u);
  EXPECT_NE(ultima.second.find(": password_errata_o_archivio_corrotto"), std::string::npos);
}

TEST_F(CorpiComandi, SpecchioAnteprimaEsecuzioneDecifratura) {
  const std::string dest = testo(t_.percorso() / "specchio");
  // The preview clears an old request too; otherwise it could end early and report fermata as
  // true.
  imposta_stop(true);
  const Json anteprima = Json::parse(banco.ok(
      "specchio_anteprima", {{"radici", {testo(radice_)}}, {"destinazione", dest}, {"conCache", false}, {"cifra", true}}));
  const auto k = chiavi(anteprima);
  ASSERT_GE(k.size(), 6u);
  // The answer may hold more fields, so only the first six and their order are fixed here.
  EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 6),
            (std::vector<std::string>{"nuovi", "aggiornati", "invariati", "da_eliminare", "bytes_da_scrivere",
                                      "fermata"}));
  // The destination does not exist yet, so all three files count as new and there is nothing to
  // update or delete.
  EXPECT_EQ(anteprima["nuovi"], 3u);
  EXPECT_EQ(anteprima["fermata"], false);
  EXPECT_EQ(righe(), (Righe{{"info", "specchio anteprima: -> " + dest +
                                         " | 3 nuovi, 0 aggiornati, 0 invariati, 0 da eliminare"}}));

  ricomincia_log();
  imposta_stop(true);
  const Json corsa = Json::parse(banco.ok("specchio_esegui", {{"radici", {testo(radice_)}},
                                                              {"destinazione", dest},
                                                              {"conCache", false},
                                                              {"elimina", true},
                                                              {"password", SEGRETO}}));
  EXPECT_EQ(chiavi(corsa),
            (std::vector<std::string>{"copiati", "eliminati", "bytes_scritti", "cartelle", "falliti", "fermato",
                                      "lavoro"}));
  EXPECT_EQ(corsa["copiati"], 3u);
  EXPECT_EQ(corsa["fermato"], false);
  auto r = righe();
  ASSERT_EQ(r.size(), 2u);
  // The list of roots is built with the program's own helper, so this checks the rest of the line.
  // How paths are escaped in it is checked with literal text in the next test.
  EXPECT_EQ(r[0].second, "specchio: avvio, radici=" + lista_per_log({testo(radice_)}) + " -> " + dest +
                             " (cache=false elimina=true cifrata=true)");
  EXPECT_EQ(r[1].second.rfind("specchio: FATTO in ", 0), 0u);
  EXPECT_NE(r[1].second.find(", 3 copiati, 0 eliminati, "), std::string::npos);

  // Decryption: a wrong password is per-file failures, not a failed command.
  ricomincia_log();
  const std::string chiaro = testo(t_.percorso() / "in-chiaro");
  const Json dec = Json::parse(
      banco.ok("specchio_decifra", {{"origine", dest}, {"destinazione", chiaro}, {"password", "sbagliata"}}));
  // The command itself succeeds; each of the mirror's three files is listed as failed.
  EXPECT_EQ(dec["falliti"].size(), 3u);
  r = righe();
  EXPECT_EQ(r[0].second, "specchio decifra: " + dest + " -> " + chiaro);
  EXPECT_NE(r[1].second.find(" file, 3 falliti"), std::string::npos);
  ricomincia_log();
  const Json giusta = Json::parse(
      banco.ok("specchio_decifra", {{"origine", dest}, {"destinazione", chiaro}, {"password", SEGRETO}}));
  // The destination is the one used with the wrong password. That run must have left nothing there
  // that keeps the right one from writing all three files.
  EXPECT_EQ(giusta["copiati"], 3u);
  EXPECT_TRUE(giusta["falliti"].empty());
  ricomincia_log();
  // A source that does not exist fails the command as a whole, unlike a wrong password.
  EXPECT_EQ(banco.errore("specchio_decifra", {{"origine", testo(t_.percorso() / "manca")},
                                              {"destinazione", chiaro},
                                              {"password", SEGRETO}}),
            "origine_non_trovata");
  EXPECT_EQ(righe().back(), (std::pair<std::string, std::string>{"errore", "specchio decifra: FALLITO: origine_non_trovata"}));
}

TEST_F(CorpiComandi, SpecchioSenzaRadiciEPercorsiConBarre) {
  // The path itself reads C:\Lavori\"uno", so it has both characters that the log must escape.
  const std::string rad = "C:\\Lavori\\\"uno\"";
  EXPECT_EQ(banco.errore("specchio_esegui", {{"radici", Json::array()},
                                             {"destinazione", "d"},
                                             {"conCache", true},
                                             {"elimina", false},
                                             {"password", ""}}),
            "nessuna_radice");
  auto r = righe();
  // The lack of roots is found after the job has begun, so there is a start line as well as the
  // failure. A call with wrong arguments leaves neither.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].second, "specchio: avvio, radici=[] -> d (cache=true elimina=false cifrata=false)");
  EXPECT_EQ(r[1].first, "errore");
  EXPECT_EQ(r[1].second.rfind("specchio: FALLITO dopo ", 0), 0u);
  // The colon, the space and the code are 16 characters; the elapsed time stands before them.
  EXPECT_EQ(r[1].second.substr(r[1].second.size() - 16), ": nessuna_radice");
  ricomincia_log();
  (void)banco.chiama("specchio_esegui", {{"radici", {rad}},
                                         {"destinazione", testo(t_.percorso() / "s2")},
                                         {"conCache", false},
                                         {"elimina", false},
                                         {"password", ""}});
  // The outcome of the call was ignored because the start line is enough. In it the backslash
  // after C: is doubled, and the backslash and quote before uno become three backslashes and a
  // quote.
  EXPECT_NE(righe().front().second.find("radici=[\"C:\\\\Lavori\\\\\\\"uno\\\"\"]"), std::string::npos)
      << righe().front().second;
}

// A stop asked while a job walks (here from the sink, at the job's first
// record) ends that job early; a later job clears the stale request.
class FermaAlPrimoEvento : public DestinazioneEventi {
 public:
  // Set after construction, since the dispatcher needs the sink before the sink can know the
  // dispatcher. Until then emetti does nothing.
  comandi::Smistatore* smistatore = nullptr;
  bool fatto = false;
  void emetti(const std::string&, const Json&) override {
    if (fatto || !smistatore) return;
    // Set before the call, so that an event sent while the stop is being handled would not ask for
    // another.
    fatto = true;
    smistatore->smista_comando(comandi::Chiamata{"ferma_lavoro", Json::object(), false,
                                                 std::make_shared<RispostaRegistrata>()});
  }
};

TEST_F(CorpiComandi, FermaDuranteUnAnteprimaEPoiTuttoDiNuovo) {
  // 300 files in as many folders, with the fixture's three, make the 303 of a full preview. The
  // walk must be long enough for the stop to find it unfinished.
  for (int i = 0; i < 300; ++i) scrivi(radice_ / ("c" + std::to_string(i)) / "f.txt", "x");
  auto sink = std::make_shared<FermaAlPrimoEvento>();
  auto esecutore = std::make_shared<EsecutoreManuale>();
  comandi::Smistatore s(comandi::Applicazione{sink}, esecutore);
  sink->smistatore = &s;
  const Json a{{"radici", {testo(radice_)}}, {"destinazione", testo(t_.percorso() / "sp")}, {"conCache", false},
               {"cifra", false}};
  auto chiama = [&] {
    auto r = std::make_shared<RispostaRegistrata>();
    s.smista_comando(comandi::Chiamata{"specchio_anteprima", a, false, r});
    // The queued job runs here, on the test's own thread, and so does the sink that asks for the
    // stop from inside it.
    esecutore->esegui_tutti();
    return Json::parse(r->testo());
  };
  const Json fermata = chiama();
  EXPECT_EQ(fermata["fermata"], true);
  // The count shows that the walk really was cut short, and not merely marked as stopped at its
  // end.
  EXPECT_LT(fermata["nuovi"].get<std::uint64_t>(), 303u);
  const auto r = righe();
  ASSERT_GE(r.size(), 2u);
  // The stop is logged before the preview's own line, since it came while the job was still at
  // work.
  EXPECT_EQ(r[0].second, "ferma: richiesto dall'utente");
  EXPECT_EQ(r[1].second.rfind("specchio anteprima: -> ", 0), 0u);
  // The flag stays set until the next job that clears it: then it runs in full.
  EXPECT_TRUE(fermato_richiesto());
  // The sink has spent its one stop, so this run can be cut short only by the old request, which
  // the job must clear for itself.
  const Json intera = chiama();
  EXPECT_EQ(intera["fermata"], false);
  EXPECT_EQ(intera["nuovi"], 303u);
}

// Two calls of one command run side by side on the program's executor:
// each job's first record waits until the other job has sent one too. Jobs
// that ran one after the other would leave the first one waiting alone: the
// bound lets it go on then, noted, and no record waits after that.
class Incontro : public DestinazioneEventi {
 public:
  void emetti(const std::string&, const Json&) override {
    std::unique_lock<std::mutex> l(m_);
    // The insertion succeeds only for a thread's first record, so the waiting job is woken when a
    // new thread shows up and not at every record.
    if (visti_.insert(std::this_thread::get_id()).second) c_.notify_all();
    // The wait gives up the mutex, which lets the other job's record in. Once two threads are
    // known the condition holds at once for later records. If the minute runs out, solo_ turns off
    // the wait for good, so a failing run loses one minute and not one for each record.
    if (!solo_ && !c_.wait_for(l, std::chrono::minutes(1), [&] { return visti_.size() >= 2; })) solo_ = true;
  }
  std::size_t thread_visti() {
    std::lock_guard<std::mutex> l(m_);
    return visti_.size();
  }
  // Whether a job waited for the other in vain.
  bool rimasto_solo() {
    std::lock_guard<std::mutex> l(m_);
    return solo_;
  }

 private:
  std::mutex m_;
  std::condition_variable c_;
  // Two threads seen do not prove that the jobs overlapped, since jobs run in turn may also use
  // different threads. That is why solo_ is kept as well.
  std::set<std::thread::id> visti_;
  bool solo_ = false;
};

TEST_F(CorpiComandi, DueChiamateDelloStessoComandoInParallelo) {
  auto sink = std::make_shared<Incontro>();
  // The program's own executor, with real threads: the manual one runs its jobs on the test's
  // thread, where the first would wait for the second in vain.
  comandi::Smistatore s(comandi::Applicazione{sink}, comandi::esecutore_crescente());
  const Json a{{"radici", {testo(radice_)}}};
  auto r1 = std::make_shared<RispostaRegistrata>();
  auto r2 = std::make_shared<RispostaRegistrata>();
  s.smista_comando(comandi::Chiamata{"scansiona", a, false, r1});
  s.smista_comando(comandi::Chiamata{"scansiona", a, false, r2});
  // An at-once command meanwhile is answered on this thread at once.
  auto v = std::make_shared<RispostaRegistrata>();
  s.smista_comando(comandi::Chiamata{"versione", Json::object(), false, v});
  // Checked without waiting: the answer must be there when the call returns, even while the two
  // scans hold each other up.
  EXPECT_EQ(v->risposte(), 1);
  ASSERT_TRUE(r1->attendi());
  ASSERT_TRUE(r2->attendi());
  EXPECT_EQ(sink->thread_visti(), 2u);
  EXPECT_FALSE(sink->rimasto_solo()) << "the two jobs ran one after the other";
  EXPECT_EQ(r1->testo().front(), '[');
  EXPECT_EQ(r1->risposte(), 1);
  EXPECT_EQ(r2->risposte(), 1);
}

// Every record of a long job and its outcome name the job: the identity the
// page chose, or a fresh one, the same throughout one job and another for
// the next; an identity the page may not choose is refused before the job.
TEST_F(CorpiComandi, OgniRecordNominaIlSuoLavoro) {
  const fs::path d = t_.percorso() / "archivi";
  fs::create_directories(d);
  // Collects the identities named by the events from position da onwards. An event without a text
  // in lavoro makes the conversion throw, so a record that names no job fails the test instead of
  // being passed over.
  const auto lavori_degli_eventi = [&](std::size_t da) {
    std::set<std::string> visti;
    const auto c = banco.eventi->chiamate();
    for (std::size_t n = da; n < c.size(); ++n) visti.insert(Json::parse(c[n].second)["lavoro"].get<std::string>());
    return visti;
  };
  Json a = argomenti_esporta(d);
  a["lavoro"] = "pagina-7_A";
  // Marks where this job's events begin, as the bench keeps the events of earlier calls too.
  auto n = banco.eventi->chiamate().size();
  Json esito = Json::parse(banco.ok("esporta", a));
  EXPECT_EQ(esito["lavoro"], "pagina-7_A");
  EXPECT_EQ(lavori_degli_eventi(n), (std::set<std::string>{"pagina-7_A"}));

  std::set<std::string> dati;
  // Neither call names a job. Within one run the answer and the events must agree on the identity,
  // and the set dati then shows that the second run got a different one.
  for (int volta = 0; volta < 2; ++volta) {
    n = banco.eventi->chiamate().size();
    esito = Json::parse(banco.ok("esporta", argomenti_esporta(d)));
    const std::string lavoro = esito["lavoro"];
    EXPECT_FALSE(lavoro.empty());
    EXPECT_EQ(lavori_degli_eventi(n), (std::set<std::string>{lavoro}));
    dati.insert(lavoro);
  }
  EXPECT_EQ(dati.size(), 2u) << "two jobs got one identity";

  n = banco.eventi->chiamate().size();
  const Json scansione{{"radici", {testo(radice_)}}, {"lavoro", "analisi-1"}};
  banco.ok("scansiona", scansione);
  EXPECT_EQ(lavori_degli_eventi(n), (std::set<std::string>{"analisi-1"}));

  ricomincia_log();
  // Empty, one character too long, with a space, with a letter outside ASCII, and with slashes and
  // dots.
  for (const Json& chiesta : {Json(""), Json(std::string(65, 'x')), Json("a b"), Json("\u00e8"), Json("a/../b")}) {
    a = argomenti_esporta(d);
    a["lavoro"] = chiesta;
    imposta_stop(true);
    n = banco.eventi->chiamate().size();
    EXPECT_EQ(banco.errore("esporta", a), "lavoro_non_valido") << chiesta;
    EXPECT_EQ(banco.eventi->chiamate().size(), n);
    // The flag survives, so the identity is judged before the job reaches the point where it would
    // clear it.
    EXPECT_TRUE(fermato_richiesto());
  }
  a = argomenti_esporta(d);
  // 64 characters are accepted and the 65 above are refused, which fixes the limit from both
  // sides.
  a["lavoro"] = std::string(64, 'x');
  EXPECT_EQ(Json::parse(banco.ok("esporta", a))["lavoro"], std::string(64, 'x'));
  const auto r = righe();
  // Six exports were asked for since the log mark, five of them refused; the single start line
  // belongs to the accepted one.
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const auto& v) { return v.second.rfind("esporta: avvio", 0) == 0; }),
            1);
}

// A sink that holds the first record of a job until it is let go, so that
// the job is surely running while the test calls again.
class Cancello : public DestinazioneEventi {
 public:
  void emetti(const std::string&, const Json&) override {
    std::unique_lock<std::mutex> l(m_);
    arrivato_ = true;
    c_.notify_all();
    // There is no time limit here: the job stays held until apri is called. After that the
    // condition holds and later records pass straight through.
    c_.wait(l, [&] { return aperto_; });
  }
  bool attendi_arrivo() {
    std::unique_lock<std::mutex> l(m_);
    // Bounded, so that a job that never sends a record fails the test instead of hanging it.
    return c_.wait_for(l, std::chrono::minutes(2), [&] { return arrivato_; });
  }
  void apri() {
    std::lock_guard<std::mutex> l(m_);
    aperto_ = true;
    c_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable c_;
  bool arrivato_ = false;
  bool aperto_ = false;
};

// An export, a restore and a mirror run each run one at a time: a second of
// the kind while the first runs is refused before anything of it happens;
// a job of another kind runs meanwhile, and once the first has ended the
// same call runs.
TEST_F(CorpiComandi, UnLavoroPerGenereAllaVolta) {
  const fs::path d = t_.percorso() / "archivi";
  fs::create_directories(d);
  const std::string arch = archivio();
  const Json esporta = argomenti_esporta(d);
  const Json importa{{"archivio", arch},
                     {"password", SEGRETO},
                     {"destinazione", testo(t_.percorso() / "qui")},
                     {"ripristinaMemoria", false},
                     {"sostituisci", false}};
  const Json specchio{{"radici", {testo(radice_)}},
                      {"destinazione", testo(t_.percorso() / "specchio")},
                      {"conCache", false},
                      {"elimina", false},
                      {"password", ""}};
  // primo is the job held at the gate, secondo the call made meanwhile, and rifiuto the error it
  // must get. The plain import and the chain import count as one kind, so each is tried against
  // the other, in both orders.
  struct Caso {
    std::string primo;
    Json argomenti;
    std::string secondo;
    std::string rifiuto;
  };
  for (const Caso& c : std::vector<Caso>{{"esporta", esporta, "esporta", "esportazione_in_corso"},
                                         {"importa_archivio", importa, "importa_catena", "ripristino_in_corso"},
                                         {"importa_catena", importa, "importa_archivio", "ripristino_in_corso"},
                                         {"specchio_esegui", specchio, "specchio_esegui", "specchio_in_corso"}}) {
    SCOPED_TRACE(c.primo + " then " + c.secondo);
    auto cancello = std::make_shared<Cancello>();
    comandi::Smistatore s(comandi::Applicazione{cancello}, comandi::esecutore_crescente());
    auto primo = std::make_shared<RispostaRegistrata>();
    s.smista_comando(comandi::Chiamata{c.primo, c.argomenti, false, primo});
    // From here the first job is known to be running and to be held inside the sink, so it can
    // neither finish nor write to the log during the checks below.
    ASSERT_TRUE(cancello->attendi_arrivo());
    // The first job's start line may already be written; the mark leaves it out, so that any line
    // found later comes from the refused call.
    ricomincia_log();
    imposta_stop(true);
    auto secondo = std::make_shared<RispostaRegistrata>();
    s.smista_comando(comandi::Chiamata{c.secondo, c.argomenti, false, secondo});
    ASSERT_TRUE(secondo->attendi());
    EXPECT_TRUE(secondo->e_errore());
    EXPECT_EQ(secondo->testo(), c.rifiuto);
    EXPECT_TRUE(fermato_richiesto()) << "a refused job cleared the stop flag";
    EXPECT_TRUE(righe().empty());
    // Must come before the gate opens: the first job is still running, and would take the raised
    // flag as a request to stop.
    imposta_stop(false);
    // Another kind is not held up.
    auto altro = std::make_shared<RispostaRegistrata>();
    // An export is paired with a mirror run, and the other kinds with an export. The call is made
    // while the gate is still closed, so the first job has not ended when the other is accepted.
    s.smista_comando(comandi::Chiamata{c.primo == "esporta" ? "specchio_esegui" : "esporta",
                                       c.primo == "esporta" ? specchio : esporta, false, altro});
    cancello->apri();
    ASSERT_TRUE(primo->attendi());
    EXPECT_FALSE(primo->e_errore()) << primo->testo();
    ASSERT_TRUE(altro->attendi());
    EXPECT_FALSE(altro->e_errore()) << altro->testo();
    auto terzo = std::make_shared<RispostaRegistrata>();
    // The call refused before is repeated word for word. By now both jobs have answered, so their
    // kinds must be free again.
    s.smista_comando(comandi::Chiamata{c.secondo, c.argomenti, false, terzo});
    ASSERT_TRUE(terzo->attendi());
    EXPECT_FALSE(terzo->e_errore()) << terzo->testo();
  }
}

// A sink that throws, and a missing sink, stop no job.
class SinkRotto : public DestinazioneEventi {
 public:
  void emetti(const std::string&, const Json&) override { throw std::runtime_error("pagina chiusa"); }
};

TEST_F(CorpiComandi, EventiFallitiNonFermanoIlLavoro) {
  // The second sink is a null pointer, so the dispatcher is also tried with no receiver of events
  // at all.
  for (std::shared_ptr<DestinazioneEventi> sink : {std::shared_ptr<DestinazioneEventi>(std::make_shared<SinkRotto>()),
                                                   std::shared_ptr<DestinazioneEventi>()}) {
    auto esecutore = std::make_shared<EsecutoreManuale>();
    comandi::Smistatore s(comandi::Applicazione{sink}, esecutore);
    auto r = std::make_shared<RispostaRegistrata>();
    s.smista_comando(comandi::Chiamata{"scansiona", {{"radici", {testo(radice_)}}}, false, r});
    // The job runs on this thread, so an exception from the sink that nobody caught would come out
    // here.
    esecutore->esegui_tutti();
    ASSERT_EQ(r->risposte(), 1);
    EXPECT_FALSE(r->e_errore());
    EXPECT_EQ(Json::parse(r->testo())[0]["esiste"], true);
  }
}

// No password reaches an answer, an error, a log line or an event.
TEST_F(CorpiComandi, LaPasswordNonEsceMai) {
  std::vector<std::string> uscite;
  const std::string arch = archivio();
  const std::string dest = testo(t_.percorso() / "r");
  const std::string sp = testo(t_.percorso() / "sp");
  // The wrong passwords are the right one with an x added. They still contain the text searched
  // for, so a leak of a refused password is found as well as one of an accepted password.
  const std::vector<std::pair<std::string, Json>> chiamate{
      {"ispeziona_archivio", {{"archivio", arch}, {"password", SEGRETO}}},
      {"ispeziona_archivio", {{"archivio", arch}, {"password", SEGRETO + "x"}}},
      {"catena_archivio", {{"archivio", arch}, {"password", SEGRETO + "x"}}},
      {"importa_archivio",
       {{"archivio", arch}, {"password", SEGRETO}, {"destinazione", dest}, {"ripristinaMemoria", false},
        {"sostituisci", false}}},
      {"importa_catena",
       {{"archivio", arch}, {"password", SEGRETO + "x"}, {"destinazione", dest}, {"ripristinaMemoria", false},
        {"sostituisci", false}}},
      {"specchio_esegui",
       {{"radici", {testo(radice_)}}, {"destinazione", sp}, {"conCache", false}, {"elimina", false},
        {"password", SEGRETO}}},
      {"specchio_decifra", {{"origine", sp}, {"destinazione", dest + "2"}, {"password", SEGRETO + "x"}}},
      // Mistyped: the value is never echoed.
      {"importa_archivio", {{"archivio", arch}, {"password", {SEGRETO}}}},
      {"specchio_esegui",
       {{"radici", {testo(radice_)}}, {"destinazione", sp}, {"conCache", false}, {"elimina", SEGRETO}}},
      {"esporta", {{"radici", Json::array()}, {"esterni", Json::array()}, {"destinazione", sp},
                   {"password", SEGRETO}, {"nome", ""}, {"modo", "incrementale"}, {"conCache", false},
                   {"base", arch}, {"basePassword", SEGRETO + "x"}, {"includiSegreti", true},
                   {"includiMedia", true}, {"includiCopieSpecchio", true}, {"includiMemoria", false},
                   {"lingua", "en"}}},
  };
  // The answers are collected whether the call succeeds or fails; several of these are meant to
  // fail, and their error texts are searched too.
  for (const auto& [nome, a] : chiamate) uscite.push_back(banco.chiama(nome, a).risposta->testo());
  uscite.push_back(banco.ok("leggi_log"));
  for (const auto& [n, p] : banco.eventi->chiamate()) uscite.push_back(n + p);
  // Reads from the very first line, before the fixture's mark, so that the lines of the export
  // made by archivio() are included.
  for (const auto& [l, m] : voci_da(0)) uscite.push_back(m);
  {
    // The log file is also read as raw bytes, so that text in it which the log's own reader would
    // drop or change is searched too.
    std::ifstream f(percorso_file_log(), std::ios::binary);
    uscite.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  for (const auto& u : uscite) EXPECT_EQ(u.find(SEGRETO), std::string::npos) << u;
}

}  // namespace
}  // namespace parvex::test
