// Archives made by GNU tar and gzip, in the GNU and the pax format, are read
// like our own.

#include <gtest/gtest.h>

#include "archivio/lettore.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/costruttore_archivi.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;

// Runs a tool found on the PATH and fails the test if it is absent, does not start or exits with a
// code other than 0. It returns void because the ASSERT macros leave the enclosing function with a
// plain return.
void esegui(const std::string& programma, const std::vector<std::string>& argomenti, const fs::path& cartella) {
  auto p = piattaforma::trova_in_path(programma);
  ASSERT_TRUE(p.has_value()) << programma;
  piattaforma::OpzioniProcesso o;
  o.cartella = cartella;
  auto r = piattaforma::esegui_processo(*p, argomenti, o);
  ASSERT_TRUE(r.ok()) << r.errore();
  ASSERT_EQ(r->codice, 0) << r->errori;
}

TEST(LettoreArchivioNativo, ArchiviDegliStrumentiStandard) {
  test::CartellaTemporanea t;
  const fs::path sorgente = t.percorso() / "s";
  const ManifestoLetto m = test::manifesto_di_prova();
  // 163 bytes, with a last component of 154: too long for the 100-byte name field of a tar header,
  // so each format has to use its own extension for long names.
  const std::string lungo = "dati/app/" + std::string(150, 'x') + ".txt";
  fs::create_directories(sorgente / "dati" / "app");
  test::scrivi_file(sorgente / "dati" / "app" / "a.txt", test::byte_di("ciao"));
  test::scrivi_file(sorgente / lungo, test::byte_di("lungo"));
  test::scrivi_file(sorgente / "manifesto.json", test::byte_di(test::testo_manifesto(m)));

  for (const std::string formato : {"gnu", "pax"}) {
    const fs::path archivio = t.percorso() / ("a-" + formato + ".tar.gz");
    // The names are relative to the folder the tool runs in, and their order is the order of the
    // entries, which the last check relies on.
    esegui("tar", {"--format=" + formato, "-czf", archivio.string(), "dati/app/a.txt", lungo, "manifesto.json"},
           sorgente);
    auto r = leggi_manifesto(archivio, "");
    ASSERT_TRUE(r.ok()) << formato << ": " << r.errore();
    EXPECT_EQ(*r, m);
    EXPECT_EQ(test::nomi_delle_voci(archivio, "", true), (std::vector<std::string>{"dati/app/a.txt", lungo, "manifesto.json"})) << formato;
  }
}

}  // namespace
}  // namespace parvex
