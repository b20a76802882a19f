/*
 * Pins the JSON text that analysis records turn into, character by character, in a compact and an
 * indented form. A helper builds the record of a root that does not exist, so the members it
 * leaves alone show their defaults in the output; a larger test fills a record by hand and
 * compares the whole indented text. The last test ties the category names found in that JSON to
 * the numeric values of the enum.
 */
#include "analisi/rapporto.h"

#include <gtest/gtest.h>

namespace parvex::analisi {
namespace {

// Sets the root and one warning and leaves the rest as the type initialises it; the compact test
// then sees those defaults as false, 0, null and empty arrays.
RadiceAnalizzata mancante(const std::string& radice) {
  RadiceAnalizzata r;
  r.radice = radice;
  r.avvisi.push_back({"cartella_inesistente", {{"percorso", radice}}});
  return r;
}

TEST(Rapporto, RadiceMancanteInFormaCompatta) {
  std::string b;
  // The path holds backslashes and quotes and goes out twice, as the root and as a warning
  // parameter, so both places must escape it.
  serializza_radice_analizzata(mancante("C:\\progetti\\\"x\""), b);
  EXPECT_EQ(b,
            "{\"radice\":\"C:\\\\progetti\\\\\\\"x\\\"\",\"esiste\":false,"
            "\"git\":{\"is_repo\":false,\"remote\":null,\"branch\":null,\"commit_non_pushati\":0,\"file_sporchi\":0},"
            "\"junction\":[],\"da_portare\":[],\"cache_escluse\":[],\"programmi_richiesti\":[],\"memoria\":null,"
            "\"bytes_da_archiviare\":0,\"fermata\":false,"
            "\"avvisi\":[{\"codice\":\"cartella_inesistente\",\"parametri\":{\"percorso\":\"C:\\\\progetti\\\\\\\"x\\\"\"}}]}");
}

TEST(Rapporto, ArrayCompattoSenzaSpazi) {
  EXPECT_EQ(serializza_radici_compatte({}), "[]");
  const std::string due = serializza_radici_compatte({mancante("a"), mancante("b")});
  EXPECT_EQ(due.front(), '[');
  // The text sought is the seam between two records: parameters, warning, warning list and record
  // close, then a bare comma and the next record.
  EXPECT_NE(due.find("}}]},{\"radice\":\"b\""), std::string::npos) << due;
  // No value put in holds a blank, so one found here could come only from the formatting.
  EXPECT_EQ(due.find(' '), std::string::npos);
  EXPECT_EQ(due.find('\n'), std::string::npos);
}

TEST(Rapporto, FormaIndentataConTuttiIRecord) {
  RadiceAnalizzata r;
  r.radice = "/home/dev/città";
  r.esiste = true;
  // The empty branch must come out as an empty string, distinct from the null of a branch that was
  // never set.
  r.git = {true, "git@example.org:dev/x.git", "", 2, 1};
  r.junction.push_back({"web\\link", "/altrove", false});
  r.da_portare.push_back({"build", 10, Categoria::OutputBuild, true});
  r.cache_escluse.push_back({"__pycache__ (x3)", 7, 3});
  r.programmi_richiesti = {"OpenJS.NodeJS"};
  r.memoria = MemoriaAssistente{"/home/dev/.claude/projects/-home-dev", "-home-dev", "/home/dev", 2, 5};
  r.bytes_da_archiviare = 99;
  // Given with percorso first, yet expected with destinazione first: parameters are written in key
  // order, not in the order of insertion.
  r.avvisi.push_back({"junction_punta_fuori", {{"percorso", "web\\link"}, {"destinazione", "/altrove"}}});
  r.avvisi.push_back({"commit_non_pushati", {{"quanti", "2"}}});
  r.avvisi.push_back({"cifratura_obbligatoria", {}});
  // The J delimiter is needed because the text contains a closing parenthesis followed by a quote,
  // after x3, which would end a plain raw string there.
  const std::string atteso = R"J([
  {
    "radice": "/home/dev/città",
    "esiste": true,
    "git": {
      "is_repo": true,
      "remote": "git@example.org:dev/x.git",
      "branch": "",
      "commit_non_pushati": 2,
      "file_sporchi": 1
    },
    "junction": [
      {
        "percorso": "web\\link",
        "destinazione": "/altrove",
        "destinazione_interna": false
      }
    ],
    "da_portare": [
      {
        "percorso": "build",
        "bytes": 10,
        "categoria": "OutputBuild",
        "sensibile": true
      }
    ],
    "cache_escluse": [
      {
        "percorso": "__pycache__ (x3)",
        "bytes": 7,
        "raggruppate": 3
      }
    ],
    "programmi_richiesti": [
      "OpenJS.NodeJS"
    ],
    "memoria": {
      "percorso": "/home/dev/.claude/projects/-home-dev",
      "chiave": "-home-dev",
      "agganciata_a": "/home/dev",
      "file": 2,
      "bytes": 5
    },
    "bytes_da_archiviare": 99,
    "fermata": false,
    "avvisi": [
      {
        "codice": "junction_punta_fuori",
        "parametri": {
          "destinazione": "/altrove",
          "percorso": "web\\link"
        }
      },
      {
        "codice": "commit_non_pushati",
        "parametri": {
          "quanti": "2"
        }
      },
      {
        "codice": "cifratura_obbligatoria",
        "parametri": {}
      }
    ]
  }
])J";
  EXPECT_EQ(serializza_radici_indentate({r}), atteso);
  // An empty list stays on the key's line.
  EXPECT_NE(serializza_radici_indentate({mancante("x")}).find("\"junction\": [],\n"), std::string::npos);
}

TEST(Rapporto, NomiDelleCategorie) {
  // Listed by the enum's numeric value, since the loop casts 0 to 5; a category inserted or moved
  // changes this table, and a new one the loop's bound too.
  const char* attesi[] = {"Segreti", "MediaGenerati", "CopiaSpecchio", "Configurazione", "OutputBuild", "Altro"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(nome_categoria(static_cast<Categoria>(i)), attesi[i]);
}

}  // namespace
}  // namespace parvex::analisi
