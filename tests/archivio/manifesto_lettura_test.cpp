/*
 * Checks the reading of manifest JSON into records, with exact error texts, and the writing of
 * those records back to JSON. Most cases take one compact valid text and replace a piece of it,
 * then read it whole and again through a source that hands out a few bytes at a time; both
 * readings must agree. The expected columns are counted along that compact text, so a change to
 * its length moves them. The later tests cover the index rows, which must read alike in any
 * spelling or position, and the writing and storage of long lists.
 */
#include "archivio/manifesto.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// A manifest as the export writes it: indented, "modo" before "versione".
const std::string SCRITTO = R"({
  "modo": "incrementale",
  "versione": 1,
  "creato": "2024-05-31_18-07",
  "utente_origine": "dev",
  "radici": [
    {
      "slug": "web",
      "percorso_origine": "C:\\Users\\dev\\web",
      "git_remote": "https://example.com/web.git",
      "junction": [
        {
          "percorso": "libs/shared",
          "destinazione": "C:\\Users\\dev\\shared",
          "destinazione_interna": false
        }
      ]
    },
    {
      "slug": "api",
      "percorso_origine": "D:\\api",
      "git_remote": null,
      "junction": []
    }
  ],
  "memoria": [
    [
      "C--Users-dev-web",
      "C:\\Users\\dev\\.claude\\projects\\C--Users-dev-web"
    ]
  ],
  "percorsi_esterni": [
    [
      "shared",
      "C:\\Users\\dev\\shared"
    ]
  ],
  "programmi": [
    "OpenJS.NodeJS"
  ],
  "opzioni": {
    "includi_segreti": true,
    "includi_media": false,
    "includi_copie_specchio": false,
    "includi_memoria": true
  },
  "catena": {
    "tipo": "incrementale",
    "base_file": "web_2024-05-30_10-00.age",
    "base_creato": "2024-05-30_10-00",
    "progressivo": 2
  },
  "indice": [
    {
      "percorso": "dati/web/src/main.ts",
      "bytes": 1234,
      "modificato": 1717171717
    }
  ],
  "eliminati": [
    "dati/web/old.ts"
  ]
})";

// The record that the indented text above must give; the writer tests start from it too, so text
// and record have to change together.
ManifestoLetto atteso_scritto() {
  ManifestoLetto m;
  m.versione = 1;
  m.modo = "incrementale";
  m.creato = "2024-05-31_18-07";
  m.utente_origine = "dev";
  // A null git_remote becomes an absent value, not an empty string.
  m.radici = {
      {"web", "C:\\Users\\dev\\web", "https://example.com/web.git", {{"libs/shared", "C:\\Users\\dev\\shared", false}}},
      {"api", "D:\\api", std::nullopt, {}},
  };
  m.memoria = {{"C--Users-dev-web", "C:\\Users\\dev\\.claude\\projects\\C--Users-dev-web"}};
  m.percorsi_esterni = {{"shared", "C:\\Users\\dev\\shared"}};
  m.programmi = {"OpenJS.NodeJS"};
  // The fifth option stays absent because the text has no includi_cache; absent is a third state
  // beside true and false.
  m.opzioni = {true, false, false, true, std::nullopt};
  m.catena = CatenaLetta{"incrementale", "web_2024-05-30_10-00.age", "2024-05-30_10-00", 2};
  m.indice = {{"dati/web/src/main.ts", 1234, 1717171717}};
  m.eliminati = {"dati/web/old.ts"};
  return m;
}

// A compact manifest for the table of variants: each case replaces one piece.
const std::string BASE =
    R"({"modo":"completo","versione":1,"creato":"c","utente_origine":"u",)"
    R"("radici":[{"slug":"app","percorso_origine":"C:\\app","git_remote":null,"junction":[]}],)"
    R"("memoria":[],"percorsi_esterni":[],"programmi":[],)"
    R"("opzioni":{"includi_segreti":false,"includi_media":false,"includi_copie_specchio":false,"includi_memoria":false},)"
    R"("catena":null,"indice":[{"percorso":"dati/app/a","bytes":1,"modificato":2}],"eliminati":[]})";

// Replaces the first occurrence alone, so a pattern that appears more than once must be given with
// enough context. A missing pattern is reported and the text returned unchanged; EXPECT is used
// because ASSERT cannot stand in a function that returns a value.
std::string con(std::string testo, std::string_view da, std::string_view a) {
  const auto p = testo.find(da);
  EXPECT_NE(p, std::string::npos) << da;
  if (p != std::string::npos) testo.replace(p, da.size(), a);
  return testo;
}

// The text read from a source `pezzo` bytes at a time.
Risultato<ManifestoLetto> a_pezzi(std::string_view testo, std::size_t pezzo) {
  // The lambda is mutable because it advances its own copy of the view; the caller's text stays
  // put and must outlive the reading.
  return interpreta_manifesto_a_pezzi([testo, pezzo](std::span<char> dove) mutable {
    // Bounded by the piece, the room offered and what is left. Seven characters in pieces of 3
    // come out as 3, 3, 1 and then 0, which marks the end.
    const std::size_t n = std::min({pezzo, dove.size(), testo.size()});
    testo.copy(dove.data(), n);
    testo.remove_prefix(n);
    return n;
  });
}

// The error of a text, "" when it is accepted. Read a piece at a time (down
// to a byte) it gives the same answer, and the same manifest.
std::string esito(std::string_view testo) {
  auto r = interpreta_manifesto(testo);
  // With single bytes, a boundary falls inside every escape, number and multibyte character; 3 and
  // 64 shift the boundaries to other places.
  for (std::size_t pezzo : {1, 3, 64}) {
    auto p = a_pezzi(testo, pezzo);
    EXPECT_EQ(p.ok() ? "" : p.errore(), r.ok() ? "" : r.errore()) << "pieces of " << pezzo;
    // Records are compared only when both readings succeed; a disagreement on success has already
    // failed on the error texts.
    if (p.ok() && r.ok()) {
      EXPECT_EQ(*p, *r) << "pieces of " << pezzo;
    }
  }
  return r.ok() ? "" : r.errore();
}

TEST(ManifestoLetto, LeggeIlManifestoComeScritto) {
  auto r = interpreta_manifesto(SCRITTO);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(*r, atteso_scritto());
}

TEST(ManifestoLetto, ChiaviMancantiConPredefiniti) {
  // Leaves out modo, git_remote, catena, indice and eliminati, the keys that have a default. Other
  // keys are required, as the table of refusals shows.
  const std::string t =
      R"({"versione":1,"creato":"c","utente_origine":"u",)"
      R"("radici":[{"slug":"app","percorso_origine":"p","junction":[]}],"memoria":[],"percorsi_esterni":[],)"
      R"("programmi":[],"opzioni":{"includi_segreti":false,"includi_media":false,"includi_copie_specchio":false,"includi_memoria":false}})";
  auto r = interpreta_manifesto(t);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->modo, "");
  EXPECT_EQ(r->catena, std::nullopt);
  EXPECT_EQ(r->opzioni.includi_cache, std::nullopt) << "a manifest written before the switch was recorded";
  EXPECT_TRUE(r->indice.empty());
  EXPECT_TRUE(r->eliminati.empty());
  EXPECT_EQ(r->radici.at(0).git_remote, std::nullopt);
}

TEST(ManifestoLetto, FormaALista) {
  // An array carries no keys, so position decides the member: version, mode, date, user, roots,
  // memory, outside paths, programs, options, then chain, index and deleted names. The version
  // comes first here, although the written object starts with the mode.
  const std::string opzioni = "[true,false,true,false]";
  const std::string radice = R"(["app","C:\\app",null,[["l","C:\\x",true]]])";
  // Nine elements: through "opzioni", the last three take their defaults.
  auto nove = interpreta_manifesto(R"([7,"completo","c","u",[)" + radice + R"(],[["m","p"]],[],["X.Y"],)" +
                                   opzioni + "]");
  // The 7 shows that the version is read as a number and not held to the value 1.
  ASSERT_TRUE(nove.ok()) << nove.errore();
  EXPECT_EQ(nove->versione, 7u);
  EXPECT_EQ(nove->radici.at(0), (RadiceLetta{"app", "C:\\app", std::nullopt, {{"l", "C:\\x", true}}}));
  EXPECT_EQ(nove->opzioni, (OpzioniLette{true, false, true, false, std::nullopt}));
  // The cache switch, recorded later, may come as a fifth element.
  auto con_cache = interpreta_manifesto(R"([7,"completo","c","u",[],[],[],[],[true,false,true,false,true]])");
  ASSERT_TRUE(con_cache.ok()) << con_cache.errore();
  EXPECT_EQ(con_cache->opzioni.includi_cache, std::optional<bool>(true));
  // The same switch in the object form, where its key and not its place identifies it.
  auto oggetto = interpreta_manifesto(con(BASE, R"("includi_memoria":false})", R"("includi_memoria":false,"includi_cache":false})"));
  ASSERT_TRUE(oggetto.ok()) << oggetto.errore();
  EXPECT_EQ(oggetto->opzioni.includi_cache, std::optional<bool>(false));
  EXPECT_EQ(nove->memoria, (std::vector<CoppiaTesti>{{"m", "p"}}));
  EXPECT_EQ(nove->catena, std::nullopt);
  EXPECT_TRUE(nove->indice.empty());

  // Twelve elements, the inner records as arrays too.
  auto dodici = interpreta_manifesto(R"([1,"differenziale","c","u",[],[],[],[],)" + opzioni +
                                     R"(,["differenziale","b.age","b",1],[["dati/a",3,4]],["dati/b"]])");
  ASSERT_TRUE(dodici.ok()) << dodici.errore();
  EXPECT_EQ(dodici->catena, (CatenaLetta{"differenziale", "b.age", "b", 1}));
  EXPECT_EQ(dodici->indice, (IndiceManifesto{{"dati/a", 3, 4}}));
  EXPECT_EQ(dodici->eliminati, (TestiContigui{"dati/b"}));

  // Eight elements stop short of the options, which have no default. A short array is reported at
  // its closing bracket, here column 27.
  EXPECT_EQ(esito(R"([1,"m","c","u",[],[],[],[]])"),
            "invalid length 8, expected struct ManifestoLetto with 13 elements at line 1 column 27");
  // An array too long is reported at the first element in excess: the fourteenth value stands at
  // column 67, one before the bracket.
  EXPECT_EQ(esito(R"([1,"m","c","u",[],[],[],[],)" + opzioni + R"(,null,[],[],"i",1])"),
            "invalid length 14, expected struct ManifestoLetto with 13 elements at line 1 column 67");
  // The array form of a root must hold git_remote, even as null.
  EXPECT_EQ(esito(con(BASE, R"({"slug":"app","percorso_origine":"C:\\app","git_remote":null,"junction":[]})",
                      R"(["app","C:\\app"])")),
            "invalid length 2, expected struct RadiceLetta with 4 elements at line 1 column 93");
}

// What was added to the options and the chain later: read when there, in
// either form; a manifest without them (as above) reads as it always did.
TEST(ManifestoLetto, CacheECatenaIntera) {
  // Both replacements work on the same text, one after the other; neither adds the pattern that
  // the other looks for.
  std::string t = con(BASE, R"("includi_memoria":false})", R"("includi_memoria":false,"includi_cache":true})");
  t = con(t, R"("catena":null)",
          R"("catena":{"tipo":"incrementale","base_file":"b.age","base_creato":"b","progressivo":2,"archivi":["a.age","b.age"]})");
  auto r = interpreta_manifesto(t);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->opzioni.includi_cache, std::optional<bool>(true));
  EXPECT_EQ(r->catena->archivi, (std::vector<std::string>{"a.age", "b.age"}));
  // In the array form the cache switch is the fifth option and the list of archives the fifth
  // element of the chain.
  auto lista = interpreta_manifesto(R"([1,"differenziale","c","u",[],[],[],[],[true,false,true,false,false],)"
                                    R"(["differenziale","b.age","b",1,["b.age"]]])");
  ASSERT_TRUE(lista.ok()) << lista.errore();
  EXPECT_EQ(lista->opzioni.includi_cache, std::optional<bool>(false));
  EXPECT_EQ(lista->catena, (CatenaLetta{"differenziale", "b.age", "b", 1, {"b.age"}}));
  // The number 1 is not taken for true: a boolean has to be spelt as one.
  EXPECT_EQ(esito(con(BASE, R"("includi_memoria":false})", R"("includi_memoria":false,"includi_cache":1})")),
            "invalid type: integer `1`, expected a boolean at line 1 column 332");
  // What the writer writes reads back the same.
  ManifestoLetto m = atteso_scritto();
  // Set to false and not left absent, so the round trip also proves that the two states stay
  // apart.
  m.opzioni.includi_cache = false;
  m.catena->archivi = {"w_1.age", "w_2.age"};
  auto riletto = interpreta_manifesto(testo_manifesto(m));
  ASSERT_TRUE(riletto.ok()) << riletto.errore();
  EXPECT_EQ(*riletto, m);
}

TEST(ManifestoLetto, ChiaviIgnoteIgnorateAOgniLivello) {
  // The unknown key appears twice, and its value repeats a key as well: the duplicate check
  // concerns known keys alone. The value still has to be valid JSON, since the reader must find
  // where it ends.
  const std::string ignota = R"("futuro":{"a":[1,2.5e3,-7,{"b":null}],"a":"x\u00e9"},"futuro":[[[]]],)";
  std::string t = con(BASE, R"({"modo")", "{" + ignota + R"("modo")");
  t = con(t, R"({"slug")", "{" + ignota + R"("slug")");
  t = con(t, R"({"includi_segreti")", "{" + ignota + R"("includi_segreti")");
  t = con(t, R"({"percorso":"dati)", "{" + ignota + R"("percorso":"dati)");
  // Percorso with a capital counts as unknown, so its numeric value raises no type error and does
  // not replace the path read from percorso.
  t = con(t, R"("junction":[])", R"("junction":[{"percorso":"j","Percorso":1,"destinazione":"d","destinazione_interna":true}])");
  t = con(t, R"("catena":null)", R"("catena":{"tipo":"t","x":{},"base_file":"f","base_creato":"b","progressivo":0})");
  auto r = interpreta_manifesto(t);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->radici.at(0).junction.at(0), (JunctionLetta{"j", "d", true}));
  EXPECT_EQ(r->catena->progressivo, 0u);
  EXPECT_EQ(r->indice.at(0), (VoceIndiceLetta{"dati/app/a", 1, 2}));
}

TEST(ManifestoLetto, LimitiDegliInteri) {
  // The largest values that fit: 2^32 - 1 for the version and 2^64 - 1 for size and time. The
  // table of refusals holds the next value up for version and size.
  auto r = interpreta_manifesto(
      con(con(BASE, R"("versione":1)", R"("versione":4294967295)"), R"("bytes":1,"modificato":2)",
          R"("bytes":18446744073709551615,"modificato":18446744073709551615)"));
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->versione, 4294967295u);
  EXPECT_EQ(r->indice.at(0).bytes, 18446744073709551615ull);
  EXPECT_EQ(r->indice.at(0).modificato, 18446744073709551615ull);

  auto sette = interpreta_manifesto(con(BASE, R"("versione":1)", R"("versione":7)"));
  ASSERT_TRUE(sette.ok());
  EXPECT_EQ(sette->versione, 7u);
}

TEST(ManifestoLetto, RifiutiConIlTestoEsatto) {
  struct Caso {
    const char* nome;
    std::string testo;
    std::string errore;
  };
  // The position depends on the kind of error. A wrong value is reported where it starts: the
  // version at column 31. A repeated key is reported at its second appearance: creato ends with
  // its comma at 45, so the copy is at 46. A missing key is known only at the closing brace, and
  // when several are missing the message names one, here creato before utente_origine. The deep
  // nesting stops at the 128th bracket, column 5 + 128 = 133, long before the 100000 that follow
  // could exhaust the stack.
  const Caso casi[] = {
      {"byte order mark", "\xEF\xBB\xBF" + BASE, "expected value at line 1 column 1"},
      {"secondo valore", BASE + "\n{}", "trailing characters at line 2 column 1"},
      {"testo dopo il valore", BASE + " x", "trailing characters at line 1 column 409"},
      {"non un oggetto", "\"manifesto\"", "invalid type: string \"manifesto\", expected struct ManifestoLetto at line 1 column 1"},
      {"vuoto", "", "EOF while parsing a value at line 1 column 1"},
      {"chiave doppia in cima", con(BASE, R"("creato":"c")", R"("creato":"c","creato":"c")"),
       "duplicate field `creato` at line 1 column 46"},
      {"chiave doppia annidata", con(BASE, R"("slug":"app")", R"("slug":"app","slug":"app")"),
       "duplicate field `slug` at line 1 column 91"},
      {"catena doppia nulla", con(BASE, R"("catena":null)", R"("catena":null,"catena":null)"),
       "duplicate field `catena` at line 1 column 331"},
      {"versione 2^32", con(BASE, R"("versione":1)", R"("versione":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {"versione negativa", con(BASE, R"("versione":1)", R"("versione":-1)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {"versione 1.0", con(BASE, R"("versione":1)", R"("versione":1.0)"),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 31"},
      {"versione 1e0", con(BASE, R"("versione":1)", R"("versione":1e0)"),
       "invalid type: floating point `1e0`, expected u32 at line 1 column 31"},
      {"versione come testo", con(BASE, R"("versione":1)", R"("versione":"1")"),
       "invalid type: string \"1\", expected u32 at line 1 column 31"},
      {"bytes 2^64", con(BASE, R"("bytes":1)", R"("bytes":18446744073709551616)"),
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 374"},
      {"progressivo 2^32",
       con(BASE, R"("catena":null)", R"("catena":{"tipo":"t","base_file":"f","base_creato":"b","progressivo":4294967296})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 386"},
      {"modo nullo", con(BASE, R"("modo":"completo")", R"("modo":null)"),
       "invalid type: null, expected a string at line 1 column 9"},
      {"indice nullo", con(BASE, R"("indice":[{"percorso":"dati/app/a","bytes":1,"modificato":2}])", R"("indice":null)"),
       "invalid type: null, expected a sequence at line 1 column 340"},
      {"eliminati nullo", con(BASE, R"("eliminati":[])", R"("eliminati":null)"),
       "invalid type: null, expected a sequence at line 1 column 405"},
      {"radici come oggetto", con(BASE, R"("radici":[)", R"("radici":{"a":1},"x":[)"),
       "invalid type: map, expected a sequence at line 1 column 76"},
      {"radice come testo", con(BASE, R"("radici":[)", R"("radici":["app",)"),
       "invalid type: string \"app\", expected struct RadiceLetta at line 1 column 77"},
      {"git_remote numero", con(BASE, R"("git_remote":null)", R"("git_remote":5)"),
       "invalid type: integer `5`, expected a string at line 1 column 133"},
      {"opzioni booleano", con(BASE, R"("opzioni":{)", R"("opzioni":true,"x":{)"),
       "invalid type: boolean `true`, expected struct OpzioniLette at line 1 column 214"},
      {"opzione nulla", con(BASE, R"("includi_media":false)", R"("includi_media":null)"),
       "invalid type: null, expected a boolean at line 1 column 255"},
      {"catena testo", con(BASE, R"("catena":null)", R"("catena":"no")"),
       "invalid type: string \"no\", expected struct CatenaLetta at line 1 column 326"},
      {"memoria con un testo", con(BASE, R"("memoria":[])", R"("memoria":[["a"]])"),
       "invalid length 1, expected a tuple of size 2 at line 1 column 169"},
      {"memoria con tre testi", con(BASE, R"("memoria":[])", R"("memoria":[["a","b","c"]])"),
       "invalid length 3, expected a tuple of size 2 at line 1 column 174"},
      {"memoria come oggetto", con(BASE, R"("memoria":[])", R"("memoria":[{"a":"b"}])"),
       "invalid type: map, expected a tuple of size 2 at line 1 column 165"},
      {"coppia con numero", con(BASE, R"("percorsi_esterni":[])", R"("percorsi_esterni":[["a",1]])"),
       "invalid type: integer `1`, expected a string at line 1 column 192"},
      {"manca creato e utente", con(BASE, R"("creato":"c","utente_origine":"u",)", ""),
       "missing field `creato` at line 1 column 373"},
      {"versione maiuscola", con(BASE, R"("versione":1)", R"("Versione":1)"),
       "missing field `versione` at line 1 column 407"},
      {"manca slug", con(BASE, R"("slug":"app",)", ""),
       "missing field `slug` at line 1 column 138"},
      {"manca junction", con(BASE, R"(,"junction":[])", ""),
       "missing field `junction` at line 1 column 137"},
      {"manca destinazione_interna",
       con(BASE, R"("junction":[])", R"("junction":[{"percorso":"p","destinazione":"d"}])"),
       "missing field `destinazione_interna` at line 1 column 184"},
      {"manca modificato", con(BASE, R"(,"modificato":2)", ""),
       "missing field `modificato` at line 1 column 375"},
      {"utf8 non valido", con(BASE, R"("utente_origine":"u")", "\"utente_origine\":\"\xC3(\""),
       "invalid UTF-8 in string at line 1 column 64"},
      {"utf8 non valido in chiave ignota", con(BASE, R"({"modo")", "{\"x\":\"\xFF\",\"modo\""),
       "invalid UTF-8 in string at line 1 column 7"},
      {"annidamento profondo", con(BASE, R"({"modo")", "{\"x\":" + std::string(100000, '[') + "\"modo\""),
       "recursion limit exceeded at line 1 column 133"},
  };
  // Going through esito, each refusal is also checked with the text arriving in pieces, down to
  // one byte.
  for (const auto& c : casi) EXPECT_EQ(esito(c.testo), c.errore) << c.nome;
}

TEST(ManifestoLetto, JsonConLeChiaviInOrdine) {
  // This form puts versione before modo, unlike the indented text read above. It also writes the
  // members that text lacks: includi_cache as null and archivi as an empty list.
  const std::string atteso =
      R"({"versione":1,"modo":"incrementale","creato":"2024-05-31_18-07","utente_origine":"dev",)"
      R"("radici":[{"slug":"web","percorso_origine":"C:\\Users\\dev\\web","git_remote":"https://example.com/web.git",)"
      R"("junction":[{"percorso":"libs/shared","destinazione":"C:\\Users\\dev\\shared","destinazione_interna":false}]},)"
      R"({"slug":"api","percorso_origine":"D:\\api","git_remote":null,"junction":[]}],)"
      R"("memoria":[["C--Users-dev-web","C:\\Users\\dev\\.claude\\projects\\C--Users-dev-web"]],)"
      R"("percorsi_esterni":[["shared","C:\\Users\\dev\\shared"]],"programmi":["OpenJS.NodeJS"],)"
      R"("opzioni":{"includi_segreti":true,"includi_media":false,"includi_copie_specchio":false,"includi_memoria":true,)"
      R"("includi_cache":null},)"
      R"("catena":{"tipo":"incrementale","base_file":"web_2024-05-30_10-00.age","base_creato":"2024-05-30_10-00","progressivo":2,)"
      R"("archivi":[]},)"
      R"("indice":[{"percorso":"dati/web/src/main.ts","bytes":1234,"modificato":1717171717}],"eliminati":["dati/web/old.ts"]})";
  EXPECT_EQ(json_compatto(json_manifesto_letto(atteso_scritto())), atteso);

  // A record with nothing set still writes all its keys, with null for the cache switch and the
  // chain, so a consumer need not test whether a key is there.
  ManifestoLetto vuoto;
  EXPECT_EQ(json_compatto(json_manifesto_letto(vuoto)),
            R"({"versione":0,"modo":"","creato":"","utente_origine":"","radici":[],"memoria":[],)"
            R"("percorsi_esterni":[],"programmi":[],"opzioni":{"includi_segreti":false,"includi_media":false,)"
            R"("includi_copie_specchio":false,"includi_memoria":false,"includi_cache":null},"catena":null,"indice":[],)"
            R"("eliminati":[]})");
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {

// The lists written row by row give the very text of the whole JSON value,
// compact and indented, whatever the names hold (even the key's own form).
TEST(ManifestoLetto, ListeScritteARigheComeIlJsonIntero) {
  ManifestoLetto m;
  m.versione = 1;
  // These two values contain what looks like an empty list under the real keys. A writer that
  // filled the first likeness it met would put the rows inside a string.
  m.creato = "c \"indice\": []";
  m.programmi = {"\"eliminati\":[]"};
  // Covers quotes, backslashes and control characters, which JSON must escape, and the other ASCII
  // characters, which may pass through as they are.
  std::string ogni_ascii;  // every byte below 0x80, the control characters included
  for (int c = 0; c < 0x80; ++c) ogni_ascii += static_cast<char>(c);
  // Three pairs: both lists empty; names with quotes, control characters and the largest 64-bit
  // size; names with the whole ASCII range and multibyte characters. The deleted names also hold a
  // stray FF byte, a sequence cut short and an encoded surrogate, all invalid UTF-8, which both
  // ways of writing must treat alike.
  for (auto& [indice, eliminati] :
       std::vector<std::pair<IndiceManifesto, TestiContigui>>{
           {{}, {}},
           {{{"dati/a\"indice\": []\\", 1, 2}, {"dati/\xC3\xA8\n\x01", 18446744073709551615ull, 0}},
            {"dati/x", "\xFF", "\"eliminati\": []"}},
           {{{ogni_ascii, 0, 0}, {"\xF0\x9F\x98\x80/\x7F", 7, 8}}, {ogni_ascii, "a\xE2\x82", "\xC3\xA8\xED\xA0\x80"}}}) {
    m.indice = indice;
    m.eliminati = eliminati;
    // The manifest sits inside a larger object, with a neighbour that again resembles the key. The
    // lists must land in the right place and, in the indented form, at the deeper level.
    Json dentro = Json::object();
    dentro["prima"] = 1;
    dentro["manifesto"] = json_manifesto_letto(m);
    dentro["dopo"] = Json::array({"\"indice\": []"});
    Json senza = dentro;
    // Same object, but with the manifest stripped of its two long lists; the row writer receives
    // this text and supplies them from m.
    senza["manifesto"] = json_manifesto_letto_senza_liste(m);
    for (bool indentato : {false, true}) {
      std::string scritto;
      // The writer hands its text to a callback in parts, so they are gathered before the
      // comparison. An absent indent selects the compact form.
      scrivi_con_liste_manifesto(indentato ? json_indentato(senza) : json_compatto(senza), m,
                                 indentato ? std::optional<std::size_t>(4) : std::nullopt,
                                 [&](std::string_view t) { scritto += t; });
      EXPECT_EQ(scritto, indentato ? json_indentato(dentro) : json_compatto(dentro));
    }
  }
}

// Read a piece at a time, a text of many lines gives the same errors, with
// the same lines and columns, wherever they fall: within the first piece,
// after many pieces have been let go, or at a place named after a long run
// of text has been read past it.
TEST(ManifestoLetto, APezziComeATestoIntero) {
  std::string righe;  // rows enough for pieces of 64 bytes to be let go many times
  for (int i = 0; i < 200; ++i)
    righe += ",\n    {\"percorso\": \"dati/web/\xC3\xA9" + std::to_string(i) + "\", \"bytes\": 1, \"modificato\": 2}";
  const std::string lungo = con(SCRITTO, "\"modificato\": 1717171717\n    }", "\"modificato\": 1717171717\n    }" + righe);
  // Far longer than the largest piece, so by the time the error is raised the text it refers to
  // may already have left the reader's buffer.
  const std::string lunga_coda = "\"" + std::string(5000, 'x') + "\"";
  // The second entry is used by its index further down, so new cases belong after it. Apart from
  // the first, the variants break a late row, a pair, a list of names, a repeated key, an escape,
  // the text after the end, or the end itself; the long unknown value is valid and must be
  // skipped.
  const std::string casi[] = {
      lungo,
      con(lungo, "\"bytes\": 1, \"modificato\": 2}\n  ]", "\"bytes\": -1, \"modificato\": 2}\n  ]"),
      con(lungo, ", \"modificato\": 2}\n  ]", "}\n  ]"),
      con(lungo, "\"dati/web/old.ts\"", "\"dati/web/old.ts\", 7"),
      con(lungo, "\"shared\",", "\"shared\", \"y\", " + lunga_coda + ","),
      con(lungo, "\"catena\": {", "\"ignota\": [" + lunga_coda + ", {\"a\": [1, 2]}],\n  \"catena\": {"),
      con(lungo, "\"modificato\": 2}\n  ]", "\"modificato\": 2}\n  ],\n  \"modo\": \"x\""),
      con(lungo, "\"eliminati\": [", "\"eliminati\": [\"\\ud800\", "),
      lungo + "\n\n   x",
      lungo.substr(0, lungo.size() - 30),
  };
  // The results are dropped on purpose: the check is the comparison inside esito between the whole
  // text and its pieces.
  for (const auto& c : casi) esito(c);
  EXPECT_EQ(esito(lungo), "");
  EXPECT_EQ(esito(casi[1]), "invalid value: integer `-1`, expected u64 at line 258 column 44");
}

// A row of the index in every spelling the grammar allows reads as the
// general reader reads it, and every near miss fails as it fails, whole or
// a piece at a time.
TEST(ManifestoLetto, RigheDellIndiceInOgniForma) {
  // Has to match the index row of the compact text letter for letter, as it is the pattern
  // replaced in the loop.
  const std::string_view riga = R"({"percorso":"dati/app/a","bytes":1,"modificato":2})";
  struct Caso {
    std::string riga;
    std::string errore;  // empty: read as `letta`
    VoceIndiceLetta letta;
  };
  // The row starts at column 341 and the value of bytes 24 characters later when the path is x,
  // hence the 365 of the type and range errors. A leading zero is reported one further on, at the
  // digit that may not follow it. Blanks, escapes, keys in another order, unknown keys and the
  // array form are all valid spellings; -0 is refused because the sign alone rules out an unsigned
  // number.
  const Caso casi[] = {
      {R"({"percorso":"dati/app/a","bytes":1,"modificato":2})", "", {"dati/app/a", 1, 2}},
      {" {\n \"percorso\" :\t\"d\" ,\r\n\"bytes\": 0 , \"modificato\" :9999999999999999999 } ", "",
       {"d", 0, 9999999999999999999ull}},
      {R"({"percorso":"","bytes":18446744073709551615,"modificato":0})", "", {"", 18446744073709551615ull, 0}},
      {R"({"percorso":"a\"b\\c\u00e9\/","bytes":1,"modificato":2})", "", {"a\"b\\c\xC3\xA9/", 1, 2}},
      {"{\"percorso\":\"\xC3\xA8\",\"bytes\":1,\"modificato\":2}", "", {"\xC3\xA8", 1, 2}},
      {R"({"bytes":1,"modificato":2,"percorso":"x"})", "", {"x", 1, 2}},
      {R"({"percorso":"x","bytes":1,"modificato":2,"altro":[1]})", "", {"x", 1, 2}},
      {R"(["x",1,2])", "", {"x", 1, 2}},
      {R"({"percorso":"x","bytes":01,"modificato":2})", "invalid number at line 1 column 366", {}},
      {R"({"percorso":"x","bytes":-0,"modificato":2})", "invalid value: integer `-0`, expected u64 at line 1 column 365", {}},
      {R"({"percorso":"x","bytes":1.0,"modificato":2})", "invalid type: floating point `1.0`, expected u64 at line 1 column 365", {}},
      {R"({"percorso":"x","bytes":1e3,"modificato":2})", "invalid type: floating point `1e3`, expected u64 at line 1 column 365", {}},
      {R"({"percorso":"x","bytes":18446744073709551616,"modificato":2})", "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 365", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2,"bytes":1})", "duplicate field `bytes` at line 1 column 382", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2,})", "trailing comma at line 1 column 382", {}},
      {R"({"percorso":"x","bytes":1 "modificato":2})", "expected `,` or `}` at line 1 column 367", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2x})", "expected `,` or `}` at line 1 column 381", {}},
      {R"({"percorso":"x","bytes":"1","modificato":2})", "invalid type: string \"1\", expected u64 at line 1 column 365", {}},
      {"{\"percorso\":\"a\tb\",\"bytes\":1,\"modificato\":2}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 355", {}},
      {"{\"percorso\":\"\xC3(\",\"bytes\":1,\"modificato\":2}", "invalid UTF-8 in string at line 1 column 354", {}},
      {R"({"percorso":"x","bytes":1})", "missing field `modificato` at line 1 column 366", {}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.riga);
    const std::string testo = con(BASE, riga, c.riga);
    const std::string e = esito(testo);
    if (c.errore.empty()) {
      // Stops here on failure, because the next line takes the record without asking whether the
      // reading succeeded.
      ASSERT_EQ(e, "");
      EXPECT_EQ(interpreta_manifesto(testo)->indice.at(0), c.letta);
    } else {
      EXPECT_EQ(e, c.errore);
    }
  }
}

// A row after many rows spelt as the writer spells them reads, or fails, as
// the general reading reads it alone: the same record, the same error at its
// own place (the rows each on a line of their own, so the line moves on by
// the rows before it and the column stays), whole or a piece at a time.
TEST(ManifestoLetto, UnaRigaDopoMolteRigheComeDaSola) {
  const std::string buona = R"({"percorso":"dati/app/b","bytes":3,"modificato":4})";
  struct Caso {
    std::string riga;
    std::string errore;  // at line 2 when the row stands alone; empty: read as `letta`
    VoceIndiceLetta letta;
  };
  // Escapes, multibyte characters and control characters fall at different depths in the path,
  // short and long, so that a scan working on several bytes at once would meet them at different
  // offsets. The literal with the 01 byte is split in two because a hex escape in C++ swallows all
  // the hex digits after it, and d, e and f are such digits.
  const Caso casi[] = {
      {R"({"percorso":"x","bytes":1,"modificato":2})", "", {"x", 1, 2}},
      {R"( {"percorso" : "y" , "bytes":0,"modificato":9})", "", {"y", 0, 9}},
      {R"(["z",1,2])", "", {"z", 1, 2}},
      {R"({"percorso":"a\"b","bytes":1,"modificato":2})", "", {"a\"b", 1, 2}},
      {R"({"percorso":"abc\\defghijklmnop","bytes":1,"modificato":2})", "", {"abc\\defghijklmnop", 1, 2}},
      {R"({"percorso":"abcdefghijklm\u0041nop","bytes":1,"modificato":2})", "", {"abcdefghijklmAnop", 1, 2}},
      {"{\"percorso\":\"abcdefgh\xC3\xA8ijkl\",\"bytes\":1,\"modificato\":2}", "", {"abcdefgh\xC3\xA8ijkl", 1, 2}},
      {R"({"bytes":1,"modificato":2,"percorso":"x"})", "", {"x", 1, 2}},
      {R"({"percorso":"x","bytes":01,"modificato":2})", "invalid number at line 2 column 26", {}},
      {R"({"percorso":"x","bytes":1.0,"modificato":2})",
       "invalid type: floating point `1.0`, expected u64 at line 2 column 25", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2e1})",
       "invalid type: floating point `2e1`, expected u64 at line 2 column 40", {}},
      {R"({"percorso":"x","bytes":18446744073709551616,"modificato":2})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 2 column 25", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2,"bytes":1})", "duplicate field `bytes` at line 2 column 42", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2,})", "trailing comma at line 2 column 42", {}},
      {R"({"percorso":"x","bytes":1 "modificato":2})", "expected `,` or `}` at line 2 column 27", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2x})", "expected `,` or `}` at line 2 column 41", {}},
      {"{\"percorso\":\"a\tb\",\"bytes\":1,\"modificato\":2}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 15", {}},
      {"{\"percorso\":\"abc\x01" "defghijk\",\"bytes\":1,\"modificato\":2}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 17", {}},
      {"{\"percorso\":\"abcdefg\xC3(\",\"bytes\":1,\"modificato\":2}", "invalid UTF-8 in string at line 2 column 21", {}},
      {R"({"percorso":"x","bytes":1})", "missing field `modificato` at line 2 column 26", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2}})", "expected `,` or `]` at line 2 column 42", {}},
      {R"({"percorso":"x","bytes":1,"modificato":2} {"percorso":"x","bytes":1,"modificato":2})",
       "expected `,` or `]` at line 2 column 43", {}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.riga);
    // From no rows before it to 300, so the row under test is met both at the start of the list
    // and well after a run of regular ones.
    for (const std::size_t prima : {0u, 1u, 7u, 300u}) {
      SCOPED_TRACE(prima);
      std::string indice = "[";
      for (std::size_t i = 0; i < prima; ++i) indice += "\n" + buona + ",";
      // A good row follows the one under test, to show that reading goes on properly after an
      // unusual spelling.
      indice += "\n" + c.riga + ",\n" + buona + "\n]";
      const std::string testo = con(BASE, R"([{"percorso":"dati/app/a","bytes":1,"modificato":2}])", indice);
      std::string atteso = c.errore;
      if (const auto p = atteso.find(" at line 2 column "); p != std::string::npos)
        atteso.replace(p, 10, " at line " + std::to_string(2 + prima));
      EXPECT_EQ(esito(testo), atteso);
      // A refused text has no record to compare. For the others, the rows on both sides are
      // checked as well as the one in the middle.
      if (!c.errore.empty()) continue;
      const auto m = interpreta_manifesto(testo);
      ASSERT_TRUE(m.ok());
      ASSERT_EQ(m->indice.size(), prima + 2);
      for (std::size_t i = 0; i < prima; ++i) EXPECT_EQ(m->indice[i], (VoceIndiceLetta{"dati/app/b", 3, 4}));
      EXPECT_EQ(m->indice[prima], c.letta);
      EXPECT_EQ(m->indice[prima + 1], (VoceIndiceLetta{"dati/app/b", 3, 4}));
    }
  }
}

// Millions of rows cost their bytes and a few words each: the names sit in
// one buffer, not a string object apiece.
TEST(ManifestoLetto, RigheCompatte) {
  std::string testo = R"({"versione":1,"creato":"c","utente_origine":"u","radici":[],"memoria":[],)"
                      R"("percorsi_esterni":[],"programmi":[],"opzioni":[false,false,false,false],"indice":[)";
  const std::size_t n = 200000;
  // The first row goes without a comma, so the list stays valid JSON. The paths are empty, which
  // leaves the weight of the text to the deleted names.
  for (std::size_t i = 0; i < n; ++i) testo += i ? R"(,["",0,0])" : R"(["",0,0])";
  testo += R"(],"eliminati":[)";
  for (std::size_t i = 0; i < n; ++i) testo += i ? R"(,"dati/)" + std::to_string(i) + "\"" : R"("")";
  testo += "]}";
  auto r = interpreta_manifesto(testo);
  ASSERT_TRUE(r.ok()) << r.errore();
  ASSERT_EQ(r->indice.size(), n);
  ASSERT_EQ(r->eliminati.size(), n);
  // The first name is empty and the last is not: both ends show that an entry of no length keeps
  // its place and does not shift the others.
  EXPECT_EQ(r->eliminati[0], "");
  EXPECT_EQ(r->eliminati[n - 1], "dati/" + std::to_string(n - 1));
  EXPECT_EQ(r->indice[n - 1], (VoceIndiceLetta{"", 0, 0}));
  // The names add up to about 2.09 million bytes and half the text to about 2.24 million, so the
  // limit leaves less than one spare byte a name. A padding or terminator byte for each would
  // already exceed it.
  EXPECT_LT(r->eliminati.bytes_testo(), testo.size() / 2);
}

}  // namespace
}  // namespace parvex
