/*
 * Reads JSON texts through a pull reader and compares whole error messages, so wording, line and
 * column are all fixed by these tests. Syntax and depth cases go through one helper, which passes
 * over a value and then asks for the end of the text. The other reader tests step by hand: open
 * the list, ask for the next element, consume it, and so on until the list closes. Conversion of
 * number texts to unsigned integers is tested apart, without a reader.
 */
#include "comune/json_rigoroso.h"

#include <gtest/gtest.h>

namespace parvex::json_rigoroso {
namespace {

// Passes over one whole document and answers its error, or "" when valid.
std::string esito_documento(std::string_view testo, std::size_t profondita = PROFONDITA_MASSIMA_PREDEFINITA) {
  LettoreJson l(testo, profondita);
  // Passing over a value stops right after it, so both calls are needed to judge a document: in
  // "{} {}" the first object passes here, and it is the call to fine() that answers "trailing
  // characters" at column 4.
  if (auto e = l.salta_valore(); !e) return e.errore();
  if (auto e = l.fine(); !e) return e.errore();
  return "";
}

TEST(JsonRigoroso, SintassiRifiutataConPosizione) {
  struct Caso {
    const char* nome;
    std::string testo;
    std::string errore;
  };
  const Caso casi[] = {
      {"vuoto", "", "EOF while parsing a value at line 1 column 1"},
      {"solo spazi", " \n\t\r ", "EOF while parsing a value at line 2 column 4"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"due valori", "{} {}", "trailing characters at line 1 column 4"},
      {"spazzatura", "[1]\nx", "trailing characters at line 2 column 1"},
      {"zero iniziale", "[01]", "invalid number at line 1 column 3"},
      {"meno solo", "[-]", "invalid number at line 1 column 3"},
      {"frazione vuota", "[1.]", "invalid number at line 1 column 4"},
      {"esponente vuoto", "[1e+]", "invalid number at line 1 column 5"},
      {"virgola finale lista", "[1,]", "trailing comma at line 1 column 4"},
      {"virgola finale oggetto", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"chiave non testo", "{1:2}", "key must be a string at line 1 column 2"},
      {"senza due punti", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"separatore mancante", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"separatore oggetto", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"oggetto aperto", "{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"lista aperta", "[1,", "EOF while parsing a list at line 1 column 4"},
      {"testo aperto", "\"abc", "EOF while parsing a string at line 1 column 5"},
      {"letterale", "[tru]", "expected ident at line 1 column 5"},
      {"commento", "// x\n{}", "expected value at line 1 column 1"},
      {"controllo nel testo", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"escape ignoto", "\"\\x\"", "invalid escape at line 1 column 2"},
      {"escape corto", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"surrogato alto solo", "\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"surrogato basso solo", "\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 2"},
      {"utf8 troncato", "\"\xC3\"", "invalid UTF-8 in string at line 1 column 2"},
      {"utf8 sovralungo", "\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"utf8 surrogato", "\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"utf8 oltre 10FFFF", "\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"utf8 fuori dai testi", "[\xC3\xA9]", "expected value at line 1 column 2"},
      // Columns count characters: "é" is one.
      {"colonna in caratteri", "[\"\xC3\xA9\xC3\xA9\" x]", "expected `,` or `]` at line 1 column 7"},
  };
  for (const auto& c : casi) EXPECT_EQ(esito_documento(c.testo), c.errore) << c.nome;
}

// Far into a long text, lines and columns are still counted right, read
// whole and from a source a piece at a time (which lets go of the text
// behind it): each line its own mix of blanks, characters of one to four
// bytes and line ends, so that they fall at every place of a word.
TEST(JsonRigoroso, PosizioneInUnTestoLungo) {
  const std::string caratteri[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // Pieces of one byte split every longer character between two reads. Zero is no piece size: it
  // selects the run that hands the whole text over at once.
  for (const std::size_t pezzo : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{0}}) {
    std::string testo = "[";
    // The opening bracket fills column 1, so the next character stands at column 2.
    std::size_t righe = 1, colonna = 2;  // of the place after the text so far
    for (std::size_t i = 0; i < 5000; ++i) {
      std::string s = "\"";
      for (std::size_t k = 0; k < i % 11; ++k) s += caratteri[(i + k) % 4];
      s += "\",";
      // Two quotes and a comma make the 3, and each character inside adds one column whatever its
      // bytes. With i = 4 the string holds one character of each length, 10 bytes in all, yet the
      // column moves by 7.
      colonna += 3 + i % 11;
      if (i % 3 == 0) {
        s += std::string(i % 5, ' ') + "\n";
        ++righe;
        colonna = 1;
      }
      testo += s;
    }
    testo += " x]";
    // Only the blank is added, because the error belongs to the x itself. The last line holds the
    // string of i = 4999 with 5 characters: 1 + 3 + 5 + 1 gives column 10.
    colonna += 1;
    const std::string atteso = "expected value at line " + std::to_string(righe) + " column " + std::to_string(colonna);
    if (pezzo == 0) {
      EXPECT_EQ(esito_documento(testo), atteso);
      continue;
    }
    std::string_view resto = testo;
    // Gives at most one piece, bounded by the room offered and by what is left, and so answers 0
    // once the text is used up. It holds references to pezzo and resto, which must outlive the
    // reader.
    LettoreJson l([&](std::span<char> dove) {
      const std::size_t n = std::min({pezzo, dove.size(), resto.size()});
      resto.copy(dove.data(), n);
      resto.remove_prefix(n);
      return n;
    });
    auto e = l.salta_valore();
    ASSERT_FALSE(e.ok()) << "pieces of " << pezzo;
    EXPECT_EQ(e.errore(), atteso) << "pieces of " << pezzo;
  }
}

TEST(JsonRigoroso, TestiConEscapeEUtf8) {
  LettoreJson l(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é€😀"])");
  ASSERT_TRUE(l.apri_lista().ok());
  std::vector<std::string> letti;
  while (true) {
    // A false answer means the list has closed, which is different from an error. Each true answer
    // must be followed by a read, or the element would still be in the way at the next call.
    auto altro = l.prossimo_elemento();
    ASSERT_TRUE(altro.ok()) << altro.errore();
    if (!*altro) break;
    auto s = l.leggi_stringa();
    ASSERT_TRUE(s.ok()) << s.errore();
    letti.push_back(*s);
  }
  EXPECT_TRUE(l.fine().ok());
  ASSERT_EQ(letti.size(), 3u);
  EXPECT_EQ(letti[0], "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(letti[1], "é😀");
  EXPECT_EQ(letti[2], "é€😀");
}

TEST(JsonRigoroso, AnnidamentoLimitatoSenzaRicorsione) {
  // Within the limit: accepted; a million levels: refused without a crash.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  // The default limit admits exactly 128 open levels, so the 129th bracket is the first refused,
  // at column 129.
  EXPECT_EQ(esito_documento(ok), "");
  std::string troppo = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(esito_documento(troppo), "recursion limit exceeded at line 1 column 129");
  std::string enorme(1'000'000, '[');
  EXPECT_EQ(esito_documento(enorme), "recursion limit exceeded at line 1 column 129");
  std::string oggetti;
  for (int i = 0; i < 200000; ++i) oggetti += "{\"a\":";
  // Each opening is five characters long, so the 129th brace stands at 128 * 5 + 1 = 641. Objects
  // count towards the limit just as lists do.
  EXPECT_EQ(esito_documento(oggetti), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonRigoroso, InteriEsatti) {
  const auto n = [](std::string_view t, bool negativo = false, bool intero = true) {
    return Numero{t, negativo, intero};
  };
  // The second argument is the largest value admitted, itself included.
  EXPECT_EQ(intero_senza_segno(n("4294967295"), 0xFFFFFFFFu), 4294967295u);
  EXPECT_EQ(intero_senza_segno(n("4294967296"), 0xFFFFFFFFu), std::nullopt);
  EXPECT_EQ(intero_senza_segno(n("18446744073709551615"), ~0ull), ~0ull);
  // This is 2 to the 64th, which would wrap to 0 in 64 bits: overflow has to be noticed while the
  // digits are gathered, not by comparing the result with the limit.
  EXPECT_EQ(intero_senza_segno(n("18446744073709551616"), ~0ull), std::nullopt);
  EXPECT_EQ(intero_senza_segno(n("99999999999999999999999"), ~0ull), std::nullopt);
  EXPECT_EQ(intero_senza_segno(n("0"), 0), 0u);
  // The sign and the integer flag decide before the value does: "-0" and "1.0" are refused
  // although 0 and 1 would fit.
  EXPECT_EQ(intero_senza_segno(n("-0", true), ~0ull), std::nullopt);
  EXPECT_EQ(intero_senza_segno(n("1.0", false, false), ~0ull), std::nullopt);
}

TEST(JsonRigoroso, DescrizioneDelValoreTrovato) {
  LettoreJson l(R"([{"x":1}, [], "a\"b", 12, -1.5e3, true, null])");
  ASSERT_TRUE(l.apri_lista().ok());
  std::vector<std::string> descritti;
  while (*l.prossimo_elemento()) {
    auto g = l.guarda();
    ASSERT_TRUE(g.ok());
    auto d = l.descrivi_prossimo();
    ASSERT_TRUE(d.ok()) << d.errore();
    descritti.push_back(*d);
    // Describing a scalar consumes it, while a list or an object is only named and stays unread.
    // Without this skip the next request for an element would find the container still there.
    if (*g == Genere::oggetto || *g == Genere::lista) {
      ASSERT_TRUE(l.salta_valore().ok());
    }
  }
  EXPECT_EQ(descritti, (std::vector<std::string>{"map", "sequence", "string \"a\\\"b\"", "integer `12`",
                                                 "floating point `-1.5e3`", "boolean `true`", "null"}));
}

}  // namespace
}  // namespace parvex::json_rigoroso
