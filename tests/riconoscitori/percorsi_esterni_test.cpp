/*
 * Checks how paths to places outside a project are found in its JSON settings and gathered into
 * one list. The recogniser reads the settings files and returns each path with the file and key it
 * came from; the composing step then merges equal paths, marks those nested or already covered by
 * the chosen roots, measures the remaining folders and sorts. Reading is bounded in nesting depth
 * and measuring in the folders it lists, since both work on content of any shape.
 */
#include "riconoscitori/percorsi_esterni.h"

#include <gtest/gtest.h>


#include "riconoscitori/minuscole.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;

// Stands between file name and key in an origin, as in corvin_config.json, arrow, backup.
const std::string FRECCIA = " \xE2\x86\x92 ";

using test::scrivi;

// A letter, a colon and a separator of either kind are needed. "C:dati" fails because Windows
// takes it relative to the drive's current folder, and a network path has no drive letter.
TEST(Riconoscitore, StringhePercorso) {
  for (const char* si : {"C:\\Dati", "d:/dati", "z:\\"}) EXPECT_TRUE(stringa_percorso(si)) << si;
  for (const char* no : {"\\\\server\\share", "dati\\x", "C:", "C:dati", "1:\\x", "/tmp/x", "C:"})
    EXPECT_FALSE(stringa_percorso(no)) << no;
}

TEST(Riconoscitore, CercaPercorsiNelJson) {
  // Only strings that are drive paths count, so the number, the null, the relative text and the
  // network path give nothing. D:/Dati/Backup/ loses its outer spaces and gets backslashes but
  // keeps its last separator. Its key z comes first in the text, yet a.c is listed before it.
  const auto v = interpreta_json(R"({"z": [" D:/Dati/Backup/ ", 3, null, "relativo"],
      "a": {"b": "\\\\unc\\x", "c": "C:\\Uno"}, "n": 7})");
  ASSERT_TRUE(v);
  std::vector<std::pair<std::string, std::string>> t;
  cerca_percorsi_json(*v, "", t);
  const std::vector<std::pair<std::string, std::string>> attesi{{"C:\\Uno", "a.c"},
                                                                {"D:\\Dati\\Backup\\", "z[0]"}};
  EXPECT_EQ(t, attesi);
  t.clear();
  // A document that is just one string has no key, so its origin is empty.
  cerca_percorsi_json(*interpreta_json(R"("E:\\solo")"), "", t);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].second, "");
}

TEST(Riconoscitore, JsonTroppoProfondoNonFaCadere) {
  test::CartellaTemporanea t;
  // A reader that calls itself for every level would run out of stack on 200,000 of them. The file
  // must count as unreadable, and the search that meets it goes on to an empty result.
  std::string s(200000, '[');
  s += std::string(200000, ']');
  scrivi(t.percorso() / "corvin_config.json", s);
  EXPECT_FALSE(leggi_json(t.percorso() / "corvin_config.json"));
  EXPECT_TRUE(trova_percorsi_esterni({t.percorso()}).empty());
  // Modest nesting is still read; brackets inside strings are no nesting.
  EXPECT_TRUE(interpreta_json(std::string(100, '[') + "\"C:\\\\x\"" + std::string(100, ']')));
  // 256 levels are the most accepted; 257 are refused.
  EXPECT_TRUE(interpreta_json(std::string(256, '[') + "1" + std::string(256, ']')));
  EXPECT_FALSE(interpreta_json(std::string(257, '[') + "1" + std::string(257, ']')));
  // The escaped quote must not end the string, or the brace after it would be counted as nesting.
  EXPECT_TRUE(interpreta_json("[\"" + std::string(1000, '[') + "\\\"{\"]"));
}

// An object of 600,000 members, each itself an object, as many as a
// package.json within the size bound can hold: read in one pass, where a
// parser that walks the members again at each one takes half an hour.
TEST(Riconoscitore, JsonConMoltissimiMembriLettoInUnaPassata) {
  std::string s = "{\"dependencies\":{";
  const std::size_t membri = 600000;
  // The comma goes before every member but the first. The names all differ, so the size checked
  // below equals the number written and shows that none was lost.
  for (std::size_t i = 0; i < membri; ++i) s += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  s += "}}";
  const auto v = interpreta_json(s);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["dependencies"].size(), membri);
}

TEST(Riconoscitore, LeggeJsonConMarcatoriEScartaIlResto) {
  test::CartellaTemporanea t;
  // Two byte order marks in a row are both skipped.
  scrivi(t.percorso() / "a.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"k\": 1}");
  // The byte FF never occurs in UTF-8. Bad encoding, bad syntax and a missing file all give the
  // same empty result, so callers need no separate handling.
  scrivi(t.percorso() / "b.json", "{\"k\": \xFF}");
  scrivi(t.percorso() / "c.json", "{non json");
  EXPECT_TRUE(leggi_json(t.percorso() / "a.json"));
  EXPECT_FALSE(leggi_json(t.percorso() / "b.json"));
  EXPECT_FALSE(leggi_json(t.percorso() / "c.json"));
  EXPECT_FALSE(leggi_json(t.percorso() / "manca.json"));
}

TEST(Riconoscitore, CorvinTrovaPercorsiConOrigineEInUso) {
  test::CartellaTemporanea t;
  const fs::path r = t.percorso() / "progetto";
  // The project's name is trimmed to "shop" before it is matched with the id in
  // brands_config.json, which makes E:\Sites\shop the root in use. The blank root_path in the
  // brand's own config.json is ignored and does not replace it.
  scrivi(r / "corvin_config.json", R"({"active_project": "  shop ", "backup": "D:/Dati/Backup/"})");
  scrivi(r / "brands_config.json",
         R"({"brands": [{"id": "shop", "root_path": "E:\\Sites\\shop"}]})");
  scrivi(r / "agent_config.json", R"({"w": "D:\\Dati\\Backup\\"})");
  scrivi(r / "brands" / "shop" / "config.json", R"({"brand": {"root_path": "  "}, "x": "F:\\Foto"})");
  // A brand folder without a config.json is passed over.
  scrivi(r / "brands" / "vuoto" / "altro.txt", "");

  RiconoscitoreCorvin c;
  ASSERT_TRUE(c.riconosce(r));
  const auto trovati = c.percorsi(r);
  ASSERT_EQ(trovati.size(), 4u);
  EXPECT_EQ(trovati[0].percorso, "D:\\Dati\\Backup\\");
  EXPECT_EQ(trovati[0].origine, "corvin_config.json" + FRECCIA + "backup");
  EXPECT_EQ(trovati[1].percorso, "E:\\Sites\\shop");
  EXPECT_EQ(trovati[1].origine, "brands_config.json" + FRECCIA + "brands[0].root_path");
  EXPECT_TRUE(trovati[1].in_uso);
  EXPECT_FALSE(trovati[0].in_uso);
  // The origin gives the bare file name, without the brand's folder.
  EXPECT_EQ(trovati[3].origine, "config.json" + FRECCIA + "x");

  const auto elenco = trova_percorsi_esterni({r});
  ASSERT_EQ(elenco.size(), 3u);
  EXPECT_EQ(elenco[0].percorso, "E:\\Sites\\shop") << "in use first";
  const auto backup = std::find_if(elenco.begin(), elenco.end(),
                                   [](const auto& e) { return e.percorso == "D:\\Dati\\Backup\\"; });
  ASSERT_NE(backup, elenco.end());
  EXPECT_EQ(backup->origini.size(), 2u);
  EXPECT_EQ(backup->riconoscitore, "corvin");
  EXPECT_FALSE(backup->esiste);
}

TEST(Riconoscitore, RadiceAttivaDalMarchio) {
  test::CartellaTemporanea t;
  const fs::path r = t.percorso();
  // Without a brands_config.json the active root comes from the brand's own file. " G:/Shop "
  // becomes G:\Shop, which matches both finds.
  scrivi(r / "corvin_config.json", R"({"active_project": "shop", "p": "G:\\Shop\\"})");
  scrivi(r / "brands" / "shop" / "config.json", R"({"brand": {"root_path": " G:/Shop "}})");
  const auto trovati = RiconoscitoreCorvin().percorsi(r);
  ASSERT_EQ(trovati.size(), 2u);
  EXPECT_TRUE(trovati[0].in_uso) << "trailing separator ignored";
  EXPECT_TRUE(trovati[1].in_uso);
}

// The presence of corvin_config.json is what makes a folder a project of this kind; the other
// files are not searched on their own.
TEST(Riconoscitore, SenzaCorvinConfigNienteAnchePerGliAltriFile) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "brands_config.json", R"({"brands": [{"id": "a", "root_path": "E:\\x"}]})");
  scrivi(t.percorso() / "agent_config.json", R"({"a": "E:\\y"})");
  EXPECT_TRUE(trova_percorsi_esterni({t.percorso()}).empty());
  EXPECT_TRUE(trova_percorsi_esterni({}).empty());
  EXPECT_EQ(serializza_percorsi_esterni({}), "[]");
}

PercorsoTrovato trovato(std::string p, std::string origine, bool in_uso = false) {
  return PercorsoTrovato{std::move(p), std::move(origine), in_uso};
}

TEST(Riconoscitore, AnnidamentoChiaviByteEOrdinamento) {
  // Merging goes by exact bytes, so D:\Data is merged with its repeat but not with D:\Data\.
  // Nesting compares lower-case keys without the last separator, so d:\data\Sub lies below both,
  // and the first of them in byte order, D:\Data, is named as its container.
  const std::vector<std::pair<std::string, PercorsoTrovato>> trovati{
      {"corvin", trovato("D:\\Data", "a")},      {"corvin", trovato("d:\\data\\Sub", "b")},
      {"corvin", trovato("D:\\Data\\", "c")},    {"corvin", trovato("D:\\Database", "d")},
      {"corvin", trovato("C:\\Radice\\x", "e")}, {"corvin", trovato("Q:\\Uso", "f", true)},
      {"corvin", trovato("D:\\Data", "g")}};
  // The root is written with slashes and a small drive letter and still covers C:\Radice\x, which
  // therefore goes last.
  const auto elenco = componi_percorsi_esterni(trovati, {fs::path("c:/Radice/")});
  std::vector<std::string> ordine;
  for (const auto& e : elenco) ordine.push_back(e.percorso);
  // Step-2 order is byte order; then: not covered, not nested, in use first.
  const std::vector<std::string> atteso{"Q:\\Uso", "D:\\Data", "D:\\Data\\", "D:\\Database",
                                        "d:\\data\\Sub", "C:\\Radice\\x"};
  EXPECT_EQ(ordine, atteso);
  EXPECT_EQ(elenco[1].origini, (std::vector<std::string>{"a", "g"}));
  EXPECT_FALSE(elenco[1].contenuto_in);
  EXPECT_FALSE(elenco[2].contenuto_in) << "equal keys do not enclose each other";
  EXPECT_FALSE(elenco[3].contenuto_in) << "D:\\Database is not below D:\\Data";
  EXPECT_EQ(elenco[4].contenuto_in, "D:\\Data") << "first of the equally long keys";
  EXPECT_TRUE(elenco[5].gia_coperto);
  EXPECT_TRUE(elenco[0].in_uso);
}

// Unlike nesting, coverage by a root respects upper and lower case after the drive letter, so
// c:\progetti\A is not covered by C:/Progetti//A/. Repeated separators count as one, and the
// parent folder C:\Progetti is not covered by a root below it.
TEST(Riconoscitore, CoperturaCaseSensitiveTranneLaLettera) {
  const std::vector<std::pair<std::string, PercorsoTrovato>> trovati{
      {"corvin", trovato("c:\\progetti\\A", "a")},
      {"corvin", trovato("C:\\Progetti\\A\\\\b\\", "b")},
      {"corvin", trovato("C:\\Progetti", "c")}};
  const auto elenco = componi_percorsi_esterni(trovati, {fs::path("C:/Progetti//A/")});
  for (const auto& e : elenco) {
    if (e.percorso == "C:\\Progetti\\A\\\\b\\") EXPECT_TRUE(e.gia_coperto);
    else EXPECT_FALSE(e.gia_coperto) << e.percorso;
  }
}

TEST(Riconoscitore, MisuraSoloFuoriDalleRadici) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "est" / "a.bin", "12345");
  scrivi(t.percorso() / "est" / "sotto" / "b.bin", "123");
  scrivi(t.percorso() / "file.txt", "1234567");
  const std::string est = piattaforma::testo_percorso(t.percorso() / "est");
  const std::string file = piattaforma::testo_percorso(t.percorso() / "file.txt");
  const std::string interno = piattaforma::testo_percorso(t.percorso() / "radice" / "x");
  scrivi(t.percorso() / "radice" / "x" / "c.bin", "1");
  const auto elenco = componi_percorsi_esterni(
      {{"corvin", trovato(est, "a")}, {"corvin", trovato(file, "b")}, {"corvin", trovato(interno, "c")}},
      {t.percorso() / "radice"});
  ASSERT_EQ(elenco.size(), 3u);
  EXPECT_EQ(elenco[0].percorso, est);
  // The sub-folder is included: 5 + 3 bytes in two files.
  EXPECT_EQ(elenco[0].bytes, 8u);
  EXPECT_EQ(elenco[0].file, 2u);
  EXPECT_TRUE(elenco[1].esiste) << "an existing file";
  // Only folders are measured, so the seven bytes of this file are not counted.
  EXPECT_EQ(elenco[1].bytes, 0u);
  EXPECT_TRUE(elenco[2].gia_coperto);
  EXPECT_TRUE(elenco[2].esiste);
  // A path below a root is checked for existence but not measured, although it holds one byte.
  EXPECT_EQ(elenco[2].bytes, 0u);
  EXPECT_EQ(serializza_percorsi_esterni({elenco[2]}),
            R"([{"percorso":)" + Json(interno).dump() +
                R"(,"riconoscitore":"corvin","origini":["c"],"esiste":true,"bytes":0,"file":0,)"
                R"("gia_coperto":true,"contenuto_in":null,"in_uso":false}])");
}

using Misura = std::pair<std::uint64_t, std::uint64_t>;

TEST(Riconoscitore, MisuraSaltaCollegamentiERispettaIlLimite) {
  test::CartellaTemporanea t;
  const fs::path c = t.percorso() / "c";
  scrivi(c / "a" / "uno", "11");
  scrivi(c / "b" / "due", "222");
  scrivi(t.percorso() / "fuori" / "grande", std::string(1000, 'x'));
  // The pair is bytes, then files: 2 + 3 bytes in two files.
  EXPECT_EQ(misura_cartella(c), Misura(5, 2));
  // Only the folder itself is read: the sub-folders are never listed.
  EXPECT_EQ(misura_cartella(c, 1), Misura(0, 0));
  // A path that is a file gives zeros, not its own size.
  EXPECT_EQ(misura_cartella(c / "a" / "uno"), Misura(0, 0));
  // The checks above need no link, so they have already run where this one is skipped.
  if (!piattaforma::crea_collegamento_cartella(c / "link", t.percorso() / "fuori").ok())
    GTEST_SKIP() << "this file system makes no folder links";
  EXPECT_EQ(misura_cartella(c), Misura(5, 2)) << "the link is not followed";
}

TEST(Riconoscitore, MinuscoleUnicode) {
  // Each character is converted on its own, whatever surrounds it: the last Σ of a word becomes
  // the ordinary σ, and ß stays. The dotted İ becomes two characters, i and a combining dot, so
  // the result may have a different length from the input.
  EXPECT_EQ(minuscole_unicode("D:\\ÀÉÎ\\Straße\\ΣΑΣ\\ДОМ\\İ"), "d:\\àéî\\straße\\σασ\\дом\\i\xCC\x87");
  // A character of four bytes, which UTF-16 holds as a pair of units, must be converted as a
  // whole.
  EXPECT_EQ(minuscole_unicode("\xF0\x90\x90\x80x"), "\xF0\x90\x90\xA8x");  // U+10400 -> U+10428
}

}  // namespace
}  // namespace parvex
