#include "import/limiti_estrazione.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archivio/manifesto.h"

namespace parvex {
namespace {

// The sizes the index declares are checked whatever order the entries come
// in: mostly that of the index's rows (looked at first), but an entry met
// again, one out of that order, a name with two rows or one the index does
// not list are each checked as the whole index says.
TEST(DimensioniIndice, OgniVoceControllataComunqueArrivi) {
  const IndiceManifesto indice = {{"dati/a/z.txt", 1, 1},
                                  {"dati/a/b.txt", 4, 1},
                                  {"dati/a/doppio.txt", 2, 1},
                                  {"dati/a/doppio.txt", 3, 1},
                                  {"dati/a/c.txt", 5, 1}};
  const struct {
    const char* nome;
    std::uint64_t bytes;
    std::string errore;  // empty: it fits
  } voci[] = {
      {"dati/a/z.txt", 1, ""},
      {"dati/a/b.txt", 4, ""},
      // Its next row says 2: the other row of the name fits.
      {"dati/a/doppio.txt", 3, ""},
      {"dati/a/c.txt", 5, ""},
      // Met again, out of the rows' order.
      {"dati/a/b.txt", 4, ""},
      {"dati/a/z.txt", 2, "voce_illeggibile: dati/a/z.txt: 2 byte, l'indice ne dichiara 1"},
      {"dati/a/nuovo.txt", 9, ""},
      // The row after the last one that fitted has the name, not the size.
      {"dati/a/z.txt", 1, ""},
      {"dati/a/b.txt", 6, "voce_illeggibile: dati/a/b.txt: 6 byte, l'indice ne dichiara 4"},
      {"dati/a/c.txt", 4, "voce_illeggibile: dati/a/c.txt: 4 byte, l'indice ne dichiara 5"},
  };
  import::DimensioniIndice d(indice);
  for (const auto& v : voci) {
    SCOPED_TRACE(std::string(v.nome) + " " + std::to_string(v.bytes));
    auto r = d.verifica(v.nome, v.bytes);
    if (v.errore.empty()) {
      EXPECT_TRUE(r.ok()) << r.errore();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.errore(), v.errore);
    }
  }
}

}  // namespace
}  // namespace parvex
