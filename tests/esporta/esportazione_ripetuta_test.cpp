// The same tree exported twice gives the same archive, byte for byte: the
// walk's order, the index and the compressed stream do not depend on which
// thread listed, read or compressed what first. The archive is one gzip
// member, with the restart markers of a compression on several threads.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include "esporta/archivio.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "strati/gzip.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

void scrivi(const fs::path& p, const std::string& s) { test::scrivi_datato(p, s, 1700000000); }

// Many small files in many folders (one of them large), a few large files
// of text and of random bytes: some megabytes, several compressed blocks
// and a restart marker.
void albero(const fs::path& radice) {
  std::mt19937 g(11);
  for (int c = 0; c < 40; ++c)
    for (int i = 0; i < (c == 7 ? 600 : 25); ++i)
      scrivi(radice / ("c" + std::to_string(c)) / ("f" + std::to_string(i) + ".txt"),
             "file " + std::to_string(c) + "/" + std::to_string(i) + std::string(g() % 3000, 'a' + g() % 26));
  std::string testo;
  while (testo.size() < (5u << 20)) testo += "riga " + std::to_string(g() % 100000) + " di un file di testo\n";
  scrivi(radice / "grandi" / "testo.txt", testo);
  std::string caso(std::size_t{3} << 20, '\0');
  for (auto& c : caso) c = static_cast<char>(g());
  scrivi(radice / "grandi" / "caso.bin", caso);
}

analisi::RadiceAnalizzata radice(const fs::path& p) {
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(p);
  r.esiste = fs::is_directory(p);
  return r;
}

TEST(EsportazioneRipetuta, LoStessoAlberoGliStessiByte) {
  strati::imposta_fattore_lavoro_per_test(10);
  test::CartellaTemporanea t;
  const fs::path app = t.percorso() / "app";
  albero(app);
  std::string archivi[2];
  for (int k = 0; k < 2; ++k) {
    OpzioniEsporta o;
    o.destinazione = t.percorso() / ("uscita" + std::to_string(k));
    o.data_ora = "2026-03-05_09-07";
    o.lingua = "it";
    o.modo = ModoEsporta::completo;
    auto r = crea_archivio({radice(app)}, {}, o);
    ASSERT_TRUE(r.ok()) << r.errore();
    auto a = pf::leggi_file(pf::percorso_da_testo(r->archivio));
    ASSERT_TRUE(a.ok());
    archivi[k] = std::move(*a);
  }
  strati::imposta_fattore_lavoro_per_test(std::nullopt);
  ASSERT_GT(archivi[0].size(), std::size_t{3} << 20);
  EXPECT_TRUE(archivi[0] == archivi[1]) << "the two archives differ";

  // One gzip member: inflated whole, it ends where the file ends.
  const std::string& a = archivi[0];
  EXPECT_NE(a.find(std::string(reinterpret_cast<const char*>(strati::SEGNO_RIPARTENZA_GZIP),
                               sizeof strati::SEGNO_RIPARTENZA_GZIP)),
            std::string::npos);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a.data()));
  z.avail_in = static_cast<uInt>(a.size());
  std::string fuori(1 << 20, '\0');
  int e = Z_OK;
  while (e == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(fuori.data());
    z.avail_out = static_cast<uInt>(fuori.size());
    e = inflate(&z, Z_NO_FLUSH);
  }
  EXPECT_EQ(e, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the first member";
  inflateEnd(&z);
}

}  // namespace
}  // namespace parvex
