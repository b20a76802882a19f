/*
 * Checks the rules that decide what the page may make the window do, as plain functions with no
 * window open. An address is serialised and matched against the opening scope; a navigation is
 * allowed, blocked or sent outside using that same scope; a JSON request becomes an operation only
 * if it is on the allowed list and its arguments have the right shape. The scope and the allowed
 * list come from costruisci_contesto, so these tests also pin the values the program is built
 * with. Most tests are tables of cases run through one function.
 */
#include "finestra/regole.h"

#include <gtest/gtest.h>

#include "finestra/contesto.h"

namespace parvex::finestra {
namespace {

namespace pf = piattaforma;
using D = pf::DecisioneNavigazione;

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The empty page table is enough, since only the scope is read.
const std::vector<std::string>& ambito() {
  static const auto c = costruisci_contesto({});
  return c.ambito_apertura;
}

TEST(AmbitoApertura, SoloGliSchemiDellAmbito) {
  // A pattern must cover the whole address and case counts: a leading space or "HTTPS" is enough
  // for a refusal.
  const struct {
    const char* indirizzo;
    bool consentito;
  } casi[] = {
      {"https://example.org/download", true}, {"http://x", true}, {"mailto:a@b.c", true}, {"tel:+39", true},
      {"https://", true},  // "*" also stands for no text
      {"file:///etc/passwd", false},          {"javascript:alert(1)", false},
      {"HTTPS://example.org", false},         {"ftp://x", false},
      {" https://x", false},                  {"", false},
      {"parvex://app/index.html", false},     {"data:text/html,x", false},
  };
  for (const auto& c : casi) EXPECT_EQ(corrisponde_ambito(c.indirizzo, ambito()), c.consentito) << c.indirizzo;
}

TEST(AmbitoApertura, UnIndirizzoResoUnoSolo) {
  // Blanks, quotes, control characters and backslashes become percent escapes, and non-ASCII text
  // is escaped byte by byte in UTF-8, so "ù" gives %C3%B9. A percent sign stays only before two
  // hex digits: in "%41%zz%4" the first is kept and the other two become %25.
  const struct {
    const char* dato;
    const char* serializzato;
  } casi[] = {
      {"https://example.org/download?a=1&b=2#x", "https://example.org/download?a=1&b=2#x"},
      {"https://x.example/\" --evil-flag", "https://x.example/%22%20--evil-flag"},
      {"mailto:a@b.c?attach=\"/a C:\\windows\\win.ini", "mailto:a@b.c?attach=%22/a%20C:%5Cwindows%5Cwin.ini"},
      {"https://x.example/a\tb\r\nc\x7f", "https://x.example/a%09b%0D%0Ac%7F"},
      {"https://x.example/<>^`{|}", "https://x.example/%3C%3E%5E%60%7B%7C%7D"},
      {"https://x.example/%41%zz%4", "https://x.example/%41%25zz%254"},
      {"https://x.example/più", "https://x.example/pi%C3%B9"},
      {" https://x", "%20https://x"},
  };
  for (const auto& c : casi) {
    const std::string s = indirizzo_serializzato(c.dato);
    EXPECT_EQ(s, c.serializzato) << c.dato;
    // Holds whatever the expected strings say: none of the characters that could split the address
    // into several command-line arguments may remain.
    EXPECT_EQ(s.find_first_of("\" \t\r\n\\"), std::string::npos) << c.dato;
  }
  // Serialising must not make a refused address acceptable: the leading blank turns into "%20",
  // which still matches no pattern of the scope.
  EXPECT_FALSE(corrisponde_ambito(indirizzo_serializzato(" https://x"), ambito()));
}

TEST(AmbitoApertura, StellaInMezzo) {
  EXPECT_TRUE(corrisponde_ambito("a-x-b", {"a*b"}));
  EXPECT_TRUE(corrisponde_ambito("ab", {"a*b"}));
  // The text after the last star is tied to the end of the address, so the extra "c" is fatal.
  EXPECT_FALSE(corrisponde_ambito("a-x-bc", {"a*b"}));
  EXPECT_TRUE(corrisponde_ambito("aXbYb", {"a*b*b"}));
  // One matching pattern suffices: the first fails for want of a "b", then "*" accepts. The length
  // also rules out a matcher that recurses once per character on a limited stack.
  EXPECT_TRUE(corrisponde_ambito(std::string(100000, 'a'), {"*a*a*a*b*", "*"}));
  // Matching must not try every split between the stars: three letters can be placed among 2000 in
  // about 1.3 billion ways, all of them useless here without a "b".
  EXPECT_FALSE(corrisponde_ambito(std::string(2000, 'a'), {"*a*a*a*b*"}));
}

TEST(Navigazione, DentroPassaFuoriBloccataIClicSpecialiVannoAlSistema) {
  // Arguments are positional, in the order of the assignments below; the four trailing flags are
  // Ctrl, Shift, Alt and logo.
  auto n = [](const char* u, bool nuova, bool clic, unsigned pulsante, bool ctrl, bool shift, bool alt, bool logo) {
    pf::Navigazione x;
    x.indirizzo = u;
    x.nuova_finestra = nuova;
    x.clic_link = clic;
    x.pulsante = pulsante;
    x.ctrl = ctrl;
    x.shift = shift;
    x.alt = alt;
    x.logo = logo;
    return x;
  };
  const struct {
    pf::Navigazione nav;
    D attesa;
    const char* perche;
  } casi[] = {
      {n("parvex://app/index.html", false, false, 0, false, false, false, false), D::consenti, "the page itself"},
      {n("parvex://app/assets/x.js", false, true, 1, false, false, false, false), D::consenti, "inside the origin"},
      {n("parvex://altro/index.html", false, false, 0, false, false, false, false), D::blocca, "another host"},
      {n("https://example.org/", false, true, 1, false, false, false, false), D::blocca, "plain click away"},
      {n("https://example.org/", false, false, 0, false, false, false, false), D::blocca, "script navigation"},
      {n("file:///etc/passwd", false, false, 0, false, false, false, false), D::blocca, "local file"},
      {n("https://example.org/", true, true, 1, false, false, false, false), D::apri_fuori, "target _blank"},
      {n("https://example.org/", false, true, 1, true, false, false, false), D::apri_fuori, "Ctrl click"},
      {n("mailto:a@b.c", false, true, 1, false, true, false, false), D::apri_fuori, "Shift click"},
      {n("tel:123", true, true, 1, false, false, false, false), D::apri_fuori, "tel: in a new window"},
      {n("https://example.org/", true, true, 1, true, false, true, false), D::blocca, "Alt held"},
      {n("https://example.org/", true, true, 1, true, false, false, true), D::blocca, "logo key held"},
      {n("https://example.org/", true, true, 2, false, false, false, false), D::blocca, "middle button"},
      {n("https://example.org/", true, false, 0, false, false, false, false), D::blocca, "window.open"},
      {n("javascript:alert(1)", true, true, 1, false, false, false, false), D::blocca, "javascript: never"},
      {n("file:///etc/passwd", false, true, 1, true, false, false, false), D::blocca, "file: never"},
      {n("parvex://app/index.html", true, true, 1, false, false, false, false), D::blocca, "no second window"},
      {n("parvex://app/index.html", false, true, 1, true, false, false, false), D::consenti, "Ctrl on own link"},
  };
  for (const auto& c : casi) EXPECT_EQ(decidi_navigazione(c.nav, ambito()), c.attesa) << c.perche;
}

TEST(Navigazione, NessunaRicaricaNeSaltoNellaStoria) {
  pf::Navigazione n;
  n.indirizzo = "parvex://app/index.html";
  // The same address is allowed without this flag, so the flag alone causes the block.
  n.ricarica = true;
  EXPECT_EQ(decidi_navigazione(n, ambito()), D::blocca);
  // A Ctrl click on an own link is normally allowed; the reload flag must outweigh that too.
  n.clic_link = true;
  n.pulsante = 1;
  n.ctrl = true;
  EXPECT_EQ(decidi_navigazione(n, ambito()), D::blocca);
}

TEST(FiltriDialogo, EstensioneInOgniCaso) {
  const std::vector<std::string> age = {"age"};
  // Only the part after the last dot counts, in either case, and something must precede that dot:
  // "a.b.age" passes, ".age" and "x.age.txt" do not.
  const struct {
    const char* nome;
    bool atteso;
  } casi[] = {
      {"progetto.age", true}, {"PROGETTO.AGE", true}, {"x.Age", true},    {"a.b.age", true},
      {"age", false},         {".age", false},        {"xage", false},    {"x.age.txt", false},
      {"x.ag", false},        {"x.agee", false},      {"", false},        {"x.ÅGE", false},
  };
  for (const auto& c : casi) EXPECT_EQ(ha_estensione(c.nome, age), c.atteso) << c.nome;
  EXPECT_TRUE(ha_estensione("b.TAR", {"age", "tar"}));
  EXPECT_FALSE(ha_estensione("b.tar", {}));
  // An empty extension must not match a name that ends in a dot.
  EXPECT_FALSE(ha_estensione("b.", {""}));
}

TEST(OperazioniFinestra, SoloQuelleConsentiteConGliArgomentiGiusti) {
  const auto c = costruisci_contesto({});
  // Every sample is valid JSON, so a failure comes from the operation's name or the shape of its
  // arguments, not from parsing.
  const auto leggi = [&](const char* j) { return leggi_operazione(Json::parse(j), c.operazioni_consentite); };

  const char* rifiutate[] = {
      R"({"operazione":"nascondi"})",        R"({"operazione":"imposta_titolo","titolo":"x"})",
      R"({"operazione":"chiudi"})",          R"({"operazione":"messaggio","testo":"x"})",
      R"({"operazione":"apri_percorso","percorso":"/"})", R"({"operazione":"salva_file"})",
      R"({"operazione":"mostra_nella_cartella"})",
  };
  for (const char* j : rifiutate) {
    const auto o = leggi(j);
    ASSERT_FALSE(o.ok()) << j;
    // Tells a refusal by the allowed list apart from a complaint about arguments.
    EXPECT_NE(o.errore().find("not allowed"), std::string::npos) << o.errore();
  }
  EXPECT_EQ(leggi(R"({"operazione":"nascondi"})").errore(), "Operation nascondi not allowed");

  // imposta_dimensione and apri_file are accepted below with good arguments, so here the arguments
  // are what fails: missing, of the wrong type, zero, negative or, like 1e12, too large for a
  // 32-bit integer.
  const char* malformate[] = {
      R"("mostra")", R"({})", R"({"operazione":7})", R"({"operazione":"imposta_dimensione","larghezza":460})",
      R"({"operazione":"imposta_dimensione","larghezza":"460","altezza":545})",
      R"({"operazione":"imposta_dimensione","larghezza":0,"altezza":545})",
      R"({"operazione":"imposta_dimensione","larghezza":1e12,"altezza":545})",
      R"({"operazione":"imposta_dimensione","larghezza":-5,"altezza":545})",
      R"({"operazione":"apri_file","filtri":"age"})", R"({"operazione":"apri_file","filtri":[{"nome":"A"}]})",
      R"({"operazione":"apri_file","filtri":[{"nome":"A","estensioni":[1]}]})",
      R"({"operazione":"apri_file","titolo":3})", R"({"operazione":"apri_esterno"})",
      R"({"operazione":"copia_testo","testo":null})",
  };
  for (const char* j : malformate) EXPECT_FALSE(leggi(j).ok()) << j;

  auto d = leggi(R"({"operazione":"imposta_dimensione","larghezza":460,"altezza":545})");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->larghezza, 460);
  EXPECT_EQ(d->altezza, 545);
  auto f = leggi(R"({"operazione":"apri_file","titolo":"Archivio","filtri":[{"nome":"Archivi","estensioni":["age"]}]})");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->titolo, "Archivio");
  ASSERT_EQ(f->filtri.size(), 1u);
  EXPECT_EQ(f->filtri[0].nome, "Archivi");
  EXPECT_EQ(f->filtri[0].estensioni, std::vector<std::string>{"age"});
  EXPECT_TRUE(leggi(R"({"operazione":"scegli_cartella"})").ok());
  // The language is optional, but when present it must be a string, as the next line shows.
  EXPECT_EQ(leggi(R"({"operazione":"scegli_cartella","lingua":"es"})")->lingua, "es");
  EXPECT_FALSE(leggi(R"({"operazione":"apri_file","lingua":2})").ok());
  // The address arrives in the general text field, testo.
  EXPECT_EQ(leggi(R"({"operazione":"apri_esterno","indirizzo":"https://x"})")->testo, "https://x");
}

TEST(OperazioniFinestra, PulsantiDeiDialoghiNellaLinguaDellaPagina) {
  // Language codes match exactly in lower case, so "IT", "fr" and the empty string all fall back
  // to English. Choosing a folder changes only the confirm label. The leading underscore is the
  // mnemonic mark of GTK labels and belongs to the value.
  const struct {
    const char* lingua;
    bool cartella;
    const char* annulla;
    const char* conferma;
  } casi[] = {
      {"it", false, "_Annulla", "_Apri"},  {"it", true, "_Annulla", "_Scegli"}, {"en", false, "_Cancel", "_Open"},
      {"en", true, "_Cancel", "_Select"},  {"es", false, "_Cancelar", "_Abrir"}, {"es", true, "_Cancelar", "_Elegir"},
      {"", false, "_Cancel", "_Open"},     {"IT", true, "_Cancel", "_Select"},   {"fr", false, "_Cancel", "_Open"},
  };
  for (const auto& c : casi) {
    const auto p = pulsanti_dialogo(c.lingua, c.cartella);
    EXPECT_EQ(p.annulla, c.annulla) << c.lingua;
    EXPECT_EQ(p.conferma, c.conferma) << c.lingua << c.cartella;
  }
}

TEST(Risposte, FormeDelPonte) {
  // risposta_ok inserts its argument as it is, so callers must pass finished JSON; risposta_errore
  // takes plain text and does the quoting and escaping itself.
  EXPECT_EQ(risposta_ok("{\"a\":1}"), "{\"ok\":{\"a\":1}}");
  EXPECT_EQ(risposta_ok("null"), "{\"ok\":null}");
  EXPECT_EQ(risposta_errore("a \"b\"\n"), "{\"errore\":\"a \\\"b\\\"\\n\"}");
}

}  // namespace
}  // namespace parvex::finestra
