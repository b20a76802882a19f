#include "comune/risultato.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

TEST(Errore, CodiceEDettaglio) {
  const struct {
    const char* testo;
    const char* codice;
    const char* dettaglio;
  } casi[] = {
      {"file_non_apribile: No such file", "file_non_apribile", "No such file"},
      // Only the first ": " parts them: the detail may hold more.
      {"radice_illeggibile: C:\\dati: Access denied", "radice_illeggibile", "C:\\dati: Access denied"},
      // A bare code is its own detail.
      {"password_obbligatoria", "password_obbligatoria", "password_obbligatoria"},
      // A colon without its blank does not part them.
      {"a:b", "a:b", "a:b"},
      {"codice: ", "codice", ""},
      {"", "", ""},
  };
  for (const auto& c : casi) {
    const Errore e{c.testo};
    EXPECT_EQ(e.codice(), c.codice) << c.testo;
    EXPECT_EQ(e.dettaglio(), c.dettaglio) << c.testo;
    const Risultato<int> r = e;
    EXPECT_EQ(r.codice_errore(), c.codice) << c.testo;
    EXPECT_EQ(r.dettaglio_errore(), c.dettaglio) << c.testo;
    const Esito v = e;
    EXPECT_EQ(v.errore(), c.testo);
    EXPECT_EQ(v.codice_errore(), c.codice) << c.testo;
    EXPECT_EQ(v.dettaglio_errore(), c.dettaglio) << c.testo;
  }
  EXPECT_EQ(errore("codice", "dettaglio").testo, "codice: dettaglio");
}

}  // namespace
}  // namespace parvex
