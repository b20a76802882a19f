#include <gtest/gtest.h>

#include <algorithm>

#include "archivio/manifesto.h"
#include "archivio/nomi.h"
#include "piattaforma/piattaforma.h"

namespace parvex {
namespace {

namespace pf = piattaforma;

TEST(Nomi, PulisciNome) {
  EXPECT_EQ(pulisci_nome("a\\b/c:d*e?f\"g<h>i|j"), "a-b-c-d-e-f-g-h-i-j");
  EXPECT_EQ(pulisci_nome("x\ty\x7f" "z\xC2\x85w"), "x-y-z-w");
  EXPECT_EQ(pulisci_nome("perché"), "perché");
}

TEST(Nomi, TrattiniESlug) {
  EXPECT_EQ(trattini_al_posto_dei_separatori("C:\\a/b", U":\\/"), "C--a-b");
  EXPECT_EQ(nome_sicuro(pf::percorso_da_testo("/home/anna/app")), "app");
  EXPECT_EQ(nome_sicuro(pf::percorso_da_testo("/home/anna/app/")), "app");
  EXPECT_EQ(nome_sicuro(pf::percorso_da_testo("progetti/città")), "città");
  // "." and ".." stand for the folders they are.
  EXPECT_EQ(nome_sicuro(pf::percorso_da_testo("/home/anna/app/sub/..")), "app");
  EXPECT_EQ(nome_sicuro(pf::percorso_da_testo("/home/anna/app/.")), "app");
  // No last name: the whole path with its separators turned to "-" and trimmed.
  EXPECT_EQ(nome_sicuro(pf::percorso_da_testo("/")), "");
}

TEST(Manifesto, ByteEsattiDiUnPiccoloManifesto) {
  Manifesto m;
  m.versione = 1;
  m.opzioni = {true, true, true, true, false};
  m.modo = "completo";
  m.creato = "2026-03-05_09-07";
  m.utente_origine = "anna";
  m.radici.push_back({"app", "C:\\dev\\app", std::nullopt, {}});
  m.percorsi_esterni.push_back({"cfg", "D:\\cfg"});
  m.catena = Catena{"completo", "app_2026-03-01_10-00.age", "2026-03-01_10-00", 1, {"app_2026-03-01_10-00.age"}};
  m.indice.push_back({"dati/app/a.txt", 3, 1700000000});
  EXPECT_EQ(testo_manifesto(m),
            "{\n"
            "  \"modo\": \"completo\",\n"
            "  \"versione\": 1,\n"
            "  \"creato\": \"2026-03-05_09-07\",\n"
            "  \"utente_origine\": \"anna\",\n"
            "  \"radici\": [\n"
            "    {\n"
            "      \"slug\": \"app\",\n"
            "      \"percorso_origine\": \"C:\\\\dev\\\\app\",\n"
            "      \"git_remote\": null,\n"
            "      \"junction\": []\n"
            "    }\n"
            "  ],\n"
            "  \"memoria\": [],\n"
            "  \"percorsi_esterni\": [\n"
            "    [\n"
            "      \"cfg\",\n"
            "      \"D:\\\\cfg\"\n"
            "    ]\n"
            "  ],\n"
            "  \"programmi\": [],\n"
            "  \"opzioni\": {\n"
            "    \"includi_segreti\": true,\n"
            "    \"includi_media\": true,\n"
            "    \"includi_copie_specchio\": true,\n"
            "    \"includi_memoria\": true,\n"
            "    \"includi_cache\": false\n"
            "  },\n"
            "  \"catena\": {\n"
            "    \"tipo\": \"completo\",\n"
            "    \"base_file\": \"app_2026-03-01_10-00.age\",\n"
            "    \"base_creato\": \"2026-03-01_10-00\",\n"
            "    \"progressivo\": 1,\n"
            "    \"archivi\": [\n"
            "      \"app_2026-03-01_10-00.age\"\n"
            "    ]\n"
            "  },\n"
            "  \"indice\": [\n"
            "    {\n"
            "      \"percorso\": \"dati/app/a.txt\",\n"
            "      \"bytes\": 3,\n"
            "      \"modificato\": 1700000000\n"
            "    }\n"
            "  ],\n"
            "  \"eliminati\": []\n"
            "}");
  Manifesto vuoto;
  vuoto.versione = 1;
  vuoto.opzioni = {true, true, true, true, std::nullopt};
  EXPECT_NE(testo_manifesto(vuoto).find("\"catena\": null"), std::string::npos);
}

// The text is json_manifesto's, byte for byte, whatever the lists hold.
TEST(Manifesto, TestoComeIlJsonIntero) {
  Manifesto m;
  m.versione = 1;
  m.modo = "differenziale";
  m.creato = "c \"indice\": []";
  m.radici.push_back({"app", "C:\\dev\\app", std::nullopt, {}});
  m.catena = Catena{"differenziale", "b.age", "t", 2};
  std::string ogni_ascii;
  for (int c = 0; c < 0x80; ++c) ogni_ascii += static_cast<char>(c);
  // Many rows (more than one piece handed on), each character that is
  // escaped at every place of the name, and a name longer than a piece.
  IndiceManifesto molte;
  const char speciali[] = {'"', '\\', '\n', '\x1F', '\x7F', 'a'};
  for (std::size_t i = 0; i < 20000; ++i) {
    std::string nome = "dati/" + std::to_string(i) + std::string(i % 17, 'x');
    nome.insert(nome.size() - i % 9 % nome.size(), 1, speciali[i % 6]);
    molte.push_back({nome, i, i * 7});
  }
  std::string lungo(400000, 'l');
  for (std::size_t i = 0; i < lungo.size(); i += 1001) lungo[i] = speciali[i % 5];
  molte.push_back({lungo, 1, 1});
  // An index long enough to be written in slices on several threads, the
  // names on either side of every multiple of 1,024 rows (where a slice may
  // end) written the library's way (not UTF-8), longer than a piece, or
  // escaped.
  IndiceManifesto a_fette;
  for (std::size_t i = 0; i < 40000; ++i) {
    std::string nome = "dati/" + std::to_string(i);
    if (i % 4096 == 4095) nome = lungo;
    else if (i % 1024 == 0) nome += "\xC3(\"";
    else if (i % 1024 == 1023) nome += "\xED\xA0\x80";
    else nome.insert(nome.size() - i % 5, 1, speciali[i % 6]);
    a_fette.push_back({nome, i * 13, i});
  }
  for (auto& [indice, eliminati] : std::vector<std::pair<IndiceManifesto, TestiContigui>>{
           {molte, {lungo}},
           {a_fette, {"dati/x"}},
           {{}, {}},
           {{{"dati/a\"indice\": []\\", 1, 2}, {"dati/\xC3\xA8\n\x01", 18446744073709551615ull, 0}}, {}},
           {{}, {"dati/x", "\xFF", "\"eliminati\": []"}},
           {{{ogni_ascii, 0, 0}, {"\xF0\x9F\x98\x80/\x7F", 7, 8}}, {ogni_ascii, "a\xE2\x82", "\xC3\xA8\xED\xA0\x80"}}}) {
    m.indice = indice;
    m.eliminati = eliminati;
    // Told by the first byte that differs: the texts run to megabytes.
    const std::string t = testo_manifesto(m), j = json_indentato(json_manifesto(m));
    const auto diversi = std::mismatch(t.begin(), t.end(), j.begin(), j.end());
    EXPECT_TRUE(t == j) << "the texts differ from byte " << (diversi.first - t.begin()) << ": "
                        << t.substr(static_cast<std::size_t>(diversi.first - t.begin()), 40);
  }
}

}  // namespace
}  // namespace parvex
