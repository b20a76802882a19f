// Who gets into the server of the browser window: the secret opens one
// session once, the session opens every request, a POST also needs the page's
// own Origin.
#include <gtest/gtest.h>

#include "piattaforma/sessione_finestra.h"

namespace parvex::piattaforma {
namespace {

// Both values have 64 characters, the length testo_casuale(32) returns, and differ in every one,
// so mixing up the secret and the session makes a test fail.
const std::string SEGRETO(64, 'a'), SESSIONE(64, 'b');

// Header names are passed in lower case, and a header may be given twice because the list is a
// plain vector of pairs. What a caller leaves out stays empty, so a bare GET has no cookie, no
// Origin and no Sec-Fetch-Site.
RichiestaLocale richiesta(std::string metodo, std::string percorso,
                          std::vector<std::pair<std::string, std::string>> intestazioni = {},
                          std::vector<std::pair<std::string, std::string>> parametri = {}) {
  RichiestaLocale r;
  r.metodo = std::move(metodo);
  r.percorso = std::move(percorso);
  r.intestazioni = std::move(intestazioni);
  r.parametri = std::move(parametri);
  return r;
}

// The session stands second in the header, so it has to be looked up by name among the cookies.
// SESSIONE must stay defined above this line: globals of one file are initialised in order, and
// this one copies its text.
const std::pair<std::string, std::string> COOKIE{"cookie", "altro=1; parvex_sessione_4321=" + SESSIONE};
const std::pair<std::string, std::string> ORIGINE{"origin", "http://127.0.0.1:4321"};

// The refusals come before the one good opening on the same object, so that opening also proves
// that none of them used the secret up.
TEST(SessioneFinestra, IlSegretoApreUnaSessioneUnaVolta) {
  SessioneFinestra s(4321, SEGRETO, SESSIONE);
  EXPECT_EQ(s.indirizzo(), "http://127.0.0.1:4321/?segreto=" + SEGRETO);
  EXPECT_FALSE(s.aperta());
  // A wrong secret opens nothing and does not spend the right one.
  for (const std::string& sbagliato : {std::string(), std::string(63, 'a'), std::string(63, 'a') + "b", SEGRETO + "a"}) {
    // The four wrong values are an empty one, one character short, the right length with only the
    // last character changed, and one character too long. Comparing just a common prefix would let
    // the short or the long one through.
    const auto r = s.controlla(richiesta("GET", "/", {}, {{"segreto", sbagliato}}));
    ASSERT_TRUE(r) << sbagliato;
    EXPECT_EQ(r->stato, 403);
    EXPECT_TRUE(r->corpo.empty());
  }
  // Only the page's first load takes it.
  EXPECT_EQ(s.controlla(richiesta("POST", "/", {ORIGINE}, {{"segreto", SEGRETO}}))->stato, 403);
  // The right secret on a path other than the page's own is refused as well.
  EXPECT_EQ(s.controlla(richiesta("GET", "/ponte/eventi", {}, {{"segreto", SEGRETO}}))->stato, 403);
  EXPECT_FALSE(s.aperta());

  // Nor from a frame of another port of the address, which leaves it unspent.
  EXPECT_EQ(s.controlla(richiesta("GET", "/", {{"sec-fetch-site", "same-site"}}, {{"segreto", SEGRETO}}))->stato, 403);
  EXPECT_FALSE(s.aperta());

  // A request without Sec-Fetch-Site can still open the session. The 303 makes the browser load
  // the plain address with a new GET, which carries the cookie set here.
  const auto apre = s.controlla(richiesta("GET", "/", {}, {{"segreto", SEGRETO}}));
  ASSERT_TRUE(apre);
  EXPECT_EQ(apre->stato, 303);
  EXPECT_TRUE(s.aperta());
  bool biscotto = false, verso = false;
  for (const auto& [k, v] : apre->intestazioni) {
    if (k == "Set-Cookie") {
      biscotto = true;
      EXPECT_EQ(v, "parvex_sessione_4321=" + SESSIONE + "; Path=/; HttpOnly; SameSite=Strict");
    }
    if (k == "Location") verso = v == "/";
    // rfind with position 0 only tests the start of the name, so any result but 0, npos included,
    // means the prefix is absent.
    EXPECT_NE(k.rfind("Access-Control-", 0), 0u) << k;
  }
  EXPECT_TRUE(biscotto);
  EXPECT_TRUE(verso) << "the secret leaves the address";

  // Later, the secret opens nothing, not even for the same page.
  EXPECT_EQ(s.controlla(richiesta("GET", "/", {}, {{"segreto", SEGRETO}}))->stato, 403);
  EXPECT_EQ(s.controlla(richiesta("GET", "/index.html", {}, {{"segreto", SEGRETO}}))->stato, 403);
}

// An empty result from controlla lets the request go on; a filled one is the answer to send in its
// place. That is why the accepted requests below are checked with EXPECT_FALSE.
TEST(SessioneFinestra, OgniRichiestaVuoleLaSessioneEOgniPostLOrigine) {
  SessioneFinestra s(4321, SEGRETO, SESSIONE);
  // Before the session exists, the cookie's value opens nothing.
  EXPECT_EQ(s.controlla(richiesta("GET", "/", {COOKIE}))->stato, 403);
  // Everything after this needs the open session, hence the ASSERT: without it the refusals below
  // would pass for the wrong reason.
  ASSERT_EQ(s.controlla(richiesta("GET", "/", {}, {{"segreto", SEGRETO}}))->stato, 303);

  EXPECT_FALSE(s.controlla(richiesta("GET", "/", {COOKIE})));
  EXPECT_FALSE(s.controlla(richiesta("GET", "/ponte/eventi", {COOKIE})));
  EXPECT_FALSE(s.controlla(richiesta("POST", "/ponte/invoca", {COOKIE, ORIGINE})));
  // The page may be loaded by name or by number, so localhost with the same port counts as its own
  // Origin too.
  EXPECT_FALSE(s.controlla(richiesta("POST", "/ponte/finestra", {COOKIE, {"origin", "http://localhost:4321"}})));
  // What the page's own browser says of its own requests.
  EXPECT_FALSE(s.controlla(richiesta("GET", "/ponte/eventi", {COOKIE, {"sec-fetch-site", "same-origin"}})));
  // Browsers send "none" when the user starts the load, for instance by typing the address.
  EXPECT_FALSE(s.controlla(richiesta("GET", "/", {COOKIE, {"sec-fetch-site", "none"}})));
  EXPECT_FALSE(s.controlla(richiesta("GET", "/ponte/eventi", {COOKIE, ORIGINE, {"sec-fetch-site", "same-origin"}})));
  EXPECT_FALSE(s.controlla(richiesta("POST", "/ponte/invoca", {COOKIE, ORIGINE, {"sec-fetch-site", "same-origin"}})));

  // Each row is refused by the one session opened above. Ports of one host count as the same site
  // for browsers, so SameSite=Strict does not hold back the cookie from a page on port 4322; those
  // rows carry a valid COOKIE and must fail on Origin or Sec-Fetch-Site alone.
  const struct {
    const char* cosa;
    RichiestaLocale r;
  } rifiutate[] = {
      {"no session", richiesta("GET", "/")},
      {"no session on a command", richiesta("POST", "/ponte/invoca", {ORIGINE})},
      {"a wrong session", richiesta("GET", "/", {{"cookie", "parvex_sessione_4321=" + std::string(64, 'c')}})},
      {"the session of another port", richiesta("GET", "/", {{"cookie", "parvex_sessione_4322=" + SESSIONE}})},
      {"a longer value", richiesta("GET", "/", {{"cookie", "parvex_sessione_4321=" + SESSIONE + "b"}})},
      {"a foreign Origin", richiesta("POST", "/ponte/invoca", {COOKIE, {"origin", "http://evil.example"}})},
      {"the Origin of another port", richiesta("POST", "/ponte/invoca", {COOKIE, {"origin", "http://127.0.0.1:4322"}})},
      {"an https Origin", richiesta("POST", "/ponte/invoca", {COOKIE, {"origin", "https://127.0.0.1:4321"}})},
      {"no Origin", richiesta("POST", "/ponte/invoca", {COOKIE})},
      {"a null Origin", richiesta("POST", "/ponte/invoca", {COOKIE, {"origin", "null"}})},
      {"two Origins", richiesta("POST", "/ponte/invoca", {COOKIE, ORIGINE, {"origin", "http://evil.example"}})},
      {"a preflight", richiesta("OPTIONS", "/ponte/invoca", {COOKIE, {"origin", "http://evil.example"}})},
      // A page of another port of the address, in the browser that holds the
      // session: its frame, its event stream, its links.
      {"a frame of another port",
       richiesta("GET", "/", {COOKIE, {"sec-fetch-site", "same-site"}, {"sec-fetch-dest", "iframe"}})},
      {"an event stream of another port",
       richiesta("GET", "/ponte/eventi",
                 {COOKIE, {"origin", "http://127.0.0.1:4322"}, {"sec-fetch-site", "same-site"}})},
      {"a GET with the Origin of another port",
       richiesta("GET", "/ponte/eventi", {COOKIE, {"origin", "http://127.0.0.1:4322"}})},
      {"a cross-site GET", richiesta("GET", "/index.html", {COOKIE, {"sec-fetch-site", "cross-site"}})},
      {"a command said to be same-site",
       richiesta("POST", "/ponte/invoca", {COOKIE, ORIGINE, {"sec-fetch-site", "same-site"}})},
      {"two Sec-Fetch-Site",
       richiesta("GET", "/", {COOKIE, {"sec-fetch-site", "same-origin"}, {"sec-fetch-site", "same-site"}})},
  };
  // The answers are alike whatever the reason, so only the row's label tells which case failed.
  for (const auto& c : rifiutate) {
    const auto r = s.controlla(c.r);
    ASSERT_TRUE(r) << c.cosa;
    EXPECT_EQ(r->stato, 403) << c.cosa;
    EXPECT_TRUE(r->corpo.empty()) << c.cosa;
  }
}

// An argument of 32 gives 64 lower-case hexadecimal digits. With that many random digits two equal
// results are practically impossible, so the last check does not fail by chance.
TEST(SessioneFinestra, TestoCasualeDalSistema) {
  const auto a = testo_casuale(32), b = testo_casuale(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace parvex::piattaforma
