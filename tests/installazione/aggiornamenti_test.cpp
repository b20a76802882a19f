// Version texts, their comparison and the reading of the version document.
#include <gtest/gtest.h>

#include <chrono>

#include "installazione/aggiornamenti.h"

namespace parvex {
namespace {

TEST(Versione, ProgrammaEJson) {
  EXPECT_EQ(versione(), "1.1.1");
  // The quotes inside the address are there to show that they come out escaped; the expected text
  // also fixes the key order and the absence of spaces.
  InfoAggiornamento i{true, "1.1.1", "1.2", "https://x/\"y\""};
  EXPECT_EQ(json_compatto(json_info_aggiornamento(i)),
            "{\"disponibile\":true,\"qui\":\"1.1.1\",\"ultima\":\"1.2\",\"dove\":\"https://x/\\\"y\\\"\"}");
}

TEST(Versione, PartiDelTesto) {
  using V = std::vector<std::uint32_t>;
  // Outer blanks and leading lowercase "v"s are dropped, then the text is split at ".", "-" and
  // "+". A part that is not wholly a number counts as 0: "V1.2" gives {0, 2}, and 4294967296 gives
  // 0 because it is one past the 32-bit maximum.
  const std::pair<std::string, V> casi[] = {
      {"1.1.1", {1, 1, 1}},
      {"v1.2", {1, 2}},
      {"vv1.2", {1, 2}},
      {"  v1.2 \t", {1, 2}},
      {"V1.2", {0, 2}},
      {"1.2.3-beta", {1, 2, 3, 0}},
      {"2.0+5", {2, 0, 5}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"4294967295.4294967296", {4294967295u, 0}},
      {"+1", {0, 1}},
      {"1.2 3", {1, 0}},
  };
  for (const auto& [testo, parti] : casi) EXPECT_EQ(parti_versione(testo), parti) << testo;
}

TEST(Versione, PiuRecente) {
  struct Caso {
    std::string remota, attuale;
    bool piu_recente;
  };
  const Caso casi[] = {
      {"1.1.1", "1.1.1", false}, {"1.1.1.0", "1.1.1", false}, {"1.2", "1.1.9", true},
      {"1.1.1-2", "1.1.1", true}, {"1.1", "1.1.1", false},    {"1.1.1-beta", "1.1.1", false},
      {"1.10", "1.9", true},      {"v2", "1.99.99", true},    {"", "1.1.1", false},
      {"1.1.1", "1.1.2", false},
  };
  for (const auto& c : casi) EXPECT_EQ(versione_piu_recente(c.remota, c.attuale), c.piu_recente) << c.remota;
}

TEST(Versione, DocumentoDellaVersione) {
  struct Caso {
    std::string corpo;
    bool disponibile;
    std::string ultima, dove;
  };
  const std::string predefinita = PAGINA_DOWNLOAD;
  const Caso casi[] = {
      {R"({"versione":"1.1.1"})", false, "1.1.1", predefinita},
      {R"({"versione":" v1.2.0 ","download":"https://meldrinova.example/d"})", true, " v1.2.0 ",
       "https://meldrinova.example/d"},
      {R"({"versione":"2","download":"http://meldrinova.example/d"})", true, "2", predefinita},
      {R"({"versione":"2","download":"HTTPS://meldrinova.example/d"})", true, "2", predefinita},
      {R"({"versione":"2","download":"https:/"})", true, "2", predefinita},
      {R"({"versione":"2","download":"https://"})", true, "2", "https://"},
      {R"({"versione":"2","download":5})", true, "2", predefinita},
      // A line break in the address could make the shown text lie about it.
      {"{\"versione\":\"2\",\"download\":\"https://a.example/\\nhttps://b.example\"}", true, "2", predefinita},
      {R"({"versione":"2","altro":[1,2,3]})", true, "2", predefinita},
      {R"({"versione":1.2})", false, "", predefinita},
      {R"({"download":"https://x"})", false, "", predefinita},
      {R"(["versione","2"])", false, "", predefinita},
      {"non json", false, "", predefinita},
      {"{\"versione\":\"2\xff\"}", false, "", predefinita},
      {"", false, "", predefinita},
  };
  for (const auto& c : casi) {
    const InfoAggiornamento i = interpreta_documento_versione(c.corpo);
    EXPECT_EQ(i.disponibile, c.disponibile) << c.corpo;
    EXPECT_EQ(i.qui, "1.1.1");
    EXPECT_EQ(i.ultima, c.ultima) << c.corpo;
    EXPECT_EQ(i.dove, c.dove) << c.corpo;
  }
}

// The address is refused for its scheme, so the check must return far sooner than its 6-second
// limit; the 2-second bound below tells the two apart.
TEST(Versione, IndirizzoNonHttpsNonVieneChiesto) {
  EXPECT_EQ(LIMITE_CONTROLLO, std::chrono::milliseconds(6000));
  imposta_controllo_per_prova(ImpostazioniControllo{"http://127.0.0.1:9/versione.json", std::nullopt, LIMITE_CONTROLLO});
  const auto inizio = std::chrono::steady_clock::now();
  const InfoAggiornamento i = controlla_aggiornamenti();
  // No fixture cleans up here, so the test itself has to remove the override before other tests
  // run.
  imposta_controllo_per_prova(std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(2));
  EXPECT_FALSE(i.disponibile);
  EXPECT_EQ(i.ultima, "");
  EXPECT_EQ(i.dove, PAGINA_DOWNLOAD);
}

}  // namespace
}  // namespace parvex
