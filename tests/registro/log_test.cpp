/*
 * Checks the log, which keeps each entry both in memory and in a file, and the helpers that format
 * durations, names and quoted text for it. The file's place is worked out from environment
 * variables at the time of use, so the fixture redirects it by setting one. Entries in memory are
 * shared by the whole process and have to be emptied between tests. When the file cannot be
 * written, the entry in memory remains.
 */
#include "registro/log.h"

#include <gtest/gtest.h>

#include "comune/utf8.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex {
namespace {

namespace pf = piattaforma;
using std::chrono::nanoseconds;

// The largest unit that gives at least 1 is chosen, and the fraction is exact with trailing zeros
// dropped. Nothing is rounded up: 999999 ns stays 999.999µs, and 2000000007 ns keeps all nine
// decimals.
TEST(TestoDurata, UnitaEConfini) {
  const struct {
    std::uint64_t ns;
    const char* atteso;
  } casi[] = {
      {0, "0ns"},
      {340, "340ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {250500, "250.5µs"},
      {999999, "999.999µs"},
      {1000000, "1ms"},
      {1500000, "1.5ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {1234000000, "1.234s"},
      {2000000007, "2.000000007s"},
      {61250000000, "61.25s"},
  };
  for (const auto& c : casi)
    EXPECT_EQ(testo_durata(nanoseconds(c.ns)), c.atteso) << c.ns;
}

// The separators fit the shape YYYY-MM-DD_HH-MM, with no colon, which Windows does not allow in
// file names.
TEST(DataOraPerNome, Forma) {
  const std::string t = data_ora_per_nome();
  ASSERT_EQ(t.size(), 16u) << t;
  for (std::size_t i : {4u, 7u, 13u}) EXPECT_EQ(t[i], '-') << t;
  EXPECT_EQ(t[10], '_');
}

// Every test here points LOCALAPPDATA at a fresh folder.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    vecchia_ = pf::variabile("LOCALAPPDATA");
    pf::imposta_variabile("LOCALAPPDATA", pf::testo_percorso(tmp_.percorso()));
    // This has to follow the new LOCALAPPDATA, because the file it deletes is found through that
    // variable; in the other order it would delete the log of whoever runs the tests.
    svuota_log();
  }
  void TearDown() override {
    svuota_log();
    pf::imposta_variabile("LOCALAPPDATA", vecchia_);
  }
  test::CartellaTemporanea tmp_;
  std::optional<std::string> vecchia_;
};

TEST_F(Log, RigaNelFileEInMemoria) {
  scrivi_log("info", "prima riga");
  scrivi_log("errore", "due\nrighe");
  const auto file = tmp_.percorso() / "Parvex" / "parvex.log";
  EXPECT_EQ(percorso_file_log(), file);
  auto testo = pf::leggi_file(file);
  ASSERT_TRUE(testo.ok()) << testo.errore();
  // "YYYY-MM-DD HH:MM:SS.mmm [livello] messaggio\n"
  const std::string& t = *testo;
  // Guards the substr below, which throws when it starts past the end of the text.
  ASSERT_GT(t.size(), 24u);
  // The time takes the first 23 characters; the next 19 are the level in brackets, the message and
  // the newline.
  EXPECT_EQ(t.substr(23, 19), " [info] prima riga\n");
  // A newline inside a message is written as it is, so one entry can cover several lines of the
  // file.
  EXPECT_NE(t.find(" [errore] due\nrighe\n"), std::string::npos);
  const auto voci = leggi_log();
  ASSERT_EQ(voci.size(), 2u);
  EXPECT_EQ(voci[0].livello, "info");
  EXPECT_EQ(voci[1].messaggio, "due\nrighe");
  EXPECT_EQ(voci[0].istante.size(), 23u);
  // Date and time to the second take 19 characters, so the point before the three digits of
  // milliseconds has index 19.
  EXPECT_EQ(voci[0].istante[19], '.');
  EXPECT_EQ(json_compatto(json_voce_log(voci[0])),
            "{\"istante\":\"" + voci[0].istante + "\",\"livello\":\"info\",\"messaggio\":\"prima riga\"}");
}

TEST_F(Log, TieneLeUltimeDuemila) {
  for (int i = 1; i <= 2001; ++i) scrivi_log("info", std::to_string(i));
  const auto voci = leggi_log();
  ASSERT_EQ(voci.size(), 2000u);
  // With 2001 entries written and 2000 kept, the oldest is the one dropped.
  EXPECT_EQ(voci.front().messaggio, "2");
  EXPECT_EQ(voci.back().messaggio, "2001");
}

// A message of any length keeps a bounded entry everywhere it goes: its
// start and its end (where outcomes and counts stand), with the cut marked.
TEST_F(Log, UnMessaggioLunghissimoRestaLimitato) {
  const std::string inizio = "ispeziona: ";
  const std::string fine = " -> (solo lettura) FATTO in 1s";
  // A long path of two-byte characters, so that a cut could split one.
  std::string enorme;
  // Five times 1024 * 1024 characters of two bytes make 10 MiB for each message.
  for (int i = 0; i < 5 * 1024 * 1024; ++i) enorme += "\xC3\xA8";
  for (int volta = 0; volta < 3; ++volta) scrivi_log("info", inizio + enorme + fine);
  const auto voci = leggi_log();
  ASSERT_EQ(voci.size(), 3u);
  for (const auto& v : voci) {
    // The bound covers the whole shortened text, the note on the cut bytes included.
    EXPECT_LE(v.messaggio.size(), MESSAGGIO_LOG_MASSIMO);
    EXPECT_EQ(v.messaggio.rfind(inizio, 0), 0u);
    EXPECT_EQ(v.messaggio.substr(v.messaggio.size() - fine.size()), fine);
    EXPECT_NE(v.messaggio.find(" byte tagliati "), std::string::npos);
    EXPECT_TRUE(utf8_valido(v.messaggio));
  }
  auto testo = pf::leggi_file(percorso_file_log());
  ASSERT_TRUE(testo.ok()) << testo.errore();
  // The 64 bytes leave room for what surrounds each message: here 23 for the time, 8 for the level
  // with its spaces and 1 for the newline, 32 in all. The file therefore gets the shortened
  // message too.
  EXPECT_LE(testo->size(), 3 * (MESSAGGIO_LOG_MASSIMO + 64));
  EXPECT_NE(testo->find(voci[0].messaggio + "\n"), std::string::npos);
  // A message at the bound is kept whole.
  const std::string giusto(MESSAGGIO_LOG_MASSIMO, 'x');
  scrivi_log("info", giusto);
  EXPECT_EQ(leggi_log().back().messaggio, giusto);
}

TEST_F(Log, SvuotaPoiRiparte) {
  scrivi_log("info", "vecchia");
  svuota_log();
  EXPECT_TRUE(leggi_log().empty());
  EXPECT_FALSE(std::filesystem::exists(percorso_file_log()));
  scrivi_log("info", "registro svuotato dall'utente");
  ASSERT_EQ(leggi_log().size(), 1u);
  auto testo = pf::leggi_file(percorso_file_log());
  ASSERT_TRUE(testo.ok());
  // Taking everything after the time shows that the file holds this one line and nothing of the
  // old text.
  EXPECT_EQ(testo->substr(23), " [info] registro svuotato dall'utente\n");
}

TEST_F(Log, FileNonScrivibileNonFermaNulla) {
  // A plain file where the folder "Parvex" must be: the folder cannot be made.
  ASSERT_TRUE(pf::scrivi_file_atomico(tmp_.percorso() / "Parvex", "occupato").ok());
  scrivi_log("avviso", "senza file");
  // The failed write is not reported to the caller, and the entry is still there to read.
  const auto voci = leggi_log();
  ASSERT_EQ(voci.size(), 1u);
  EXPECT_EQ(voci[0].messaggio, "senza file");
  svuota_log();  // deleting a file that is not there is silent too
}

TEST_F(Log, SenzaCartellaLocaleVaNellaTemporaneaDellUtente) {
  pf::imposta_variabile("LOCALAPPDATA", std::nullopt);
  const auto xdg = pf::variabile("XDG_DATA_HOME"), home = pf::variabile("HOME");
  pf::imposta_variabile("XDG_DATA_HOME", std::nullopt);
  // With all three variables unset, no local data folder can be found and the log falls back to
  // the temporary one. Both forms of the path must be read before the variables return.
  pf::imposta_variabile("HOME", std::nullopt);
  const auto p = percorso_file_log();
  const std::string testo = percorso_log();
  // Put back before the first ASSERT, which may leave the test early; LOCALAPPDATA is restored by
  // TearDown.
  pf::imposta_variabile("XDG_DATA_HOME", xdg);
  pf::imposta_variabile("HOME", home);
  auto tmp = pf::cartella_temporanea_utente();
  ASSERT_TRUE(tmp.ok()) << tmp.errore();
  EXPECT_EQ(p, *tmp / "Parvex" / "parvex.log");
  EXPECT_EQ(testo, pf::testo_percorso(p));
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {
TEST(TestoPerLog, VirgoletteBarreEControlli) {
  // Backslashes and quotes are escaped, a newline becomes \n, and a control character with no
  // short form is written as its hexadecimal number in braces, so each item stays on one line.
  EXPECT_EQ(lista_per_log({"C:\\a", "b\"c", "x\ny\x01"}), "[\"C:\\\\a\", \"b\\\"c\", \"x\\ny\\u{1}\"]");
  EXPECT_EQ(lista_per_log({}), "[]");
  // Accented letters are kept as they are.
  EXPECT_EQ(testo_per_log("perché"), "\"perché\"");
}
}  // namespace
}  // namespace parvex
