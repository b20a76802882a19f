// The archive writer: what it writes reads back through the reader, plain
// and encrypted with the key coming only after the data; a failure below
// the layers that closed whole is the close's outcome, and leaves no age
// header over the payload.
#include "archivio/scrittore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "archivio/lettore.h"
#include "strati/gzip.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/guasti.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

std::span<const std::uint8_t> byte_di(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every entry of an archive with its type and data, the layers read to their
// ends: the gzip trailer checked, an encrypted payload to its last chunk.
std::map<std::string, std::pair<char, std::string>> voci(const fs::path& archivio, const std::string& password) {
  std::map<std::string, std::pair<char, std::string>> out;
  auto f = apri_archivio_anticipato(archivio, password, nullptr);
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.errore());
  if (!f) return out;
  CamminoVoci tar(**f);
  std::vector<std::uint8_t> buf(1 << 16);
  for (;;) {
    auto v = tar.prossima();
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.errore());
    if (!v || !*v) break;
    auto& [tipo, dati] = out[(*v)->nome];
    tipo = (*v)->tipo;
    for (;;) {
      auto n = tar.leggi_dati(buf);
      EXPECT_TRUE(n.ok());
      if (!n || *n == 0) break;
      dati.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
  }
  auto fine = (*f)->leggi_fino_alla_fine();
  EXPECT_TRUE(fine.ok()) << (fine.ok() ? "" : fine.errore());
  return out;
}

class Scrittore : public ::testing::Test {
 protected:
  void SetUp() override { strati::imposta_fattore_lavoro_per_test(10); }
  void TearDown() override {
    pf::imposta_guasti_per_prova({});
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
  }
  // Closes the layers, the key derived only now that every byte of the
  // data has gone in, then the file.
  static void chiudi(std::unique_ptr<ScrittoreArchivio>& strati_archivio, pf::File& file, bool cifrato) {
    std::promise<Risultato<strati::ChiavePassphrase>> promessa;
    FuturoChiave chiave = promessa.get_future();
    if (cifrato) promessa.set_value(strati::ChiavePassphrase::deriva("segreta", strati::fattore_lavoro_archivi()));
    auto chiuso = strati_archivio->chiudi(chiave);
    ASSERT_TRUE(chiuso.ok()) << chiuso.errore();
    strati_archivio.reset();
    ASSERT_TRUE(file.chiudi().ok());
  }
  pf::File crea(const fs::path& p) {
    auto f = pf::File::apri(p, pf::File::Modo::crea_esclusivo);
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.errore());
    return f ? std::move(*f) : pf::File();
  }
  std::string inizio(const fs::path& p, std::size_t n) {
    auto t = pf::leggi_file(p);
    return t ? t->substr(0, n) : std::string();
  }
  test::CartellaTemporanea t_;
};

TEST_F(Scrittore, VociRilettePianoECifratoConLaChiaveDopoIDati) {
  const std::string grande = test::dati_casuali(3 << 20);
  const std::string lungo = std::string(150, 'n') + "/x.txt";
  for (const bool cifrato : {false, true}) {
    SCOPED_TRACE(cifrato ? "cifrato" : "in chiaro");
    const fs::path p = t_.percorso() / (cifrato ? "a.age" : "a.tar.gz");
    pf::File file = crea(p);
    auto s = ScrittoreArchivio::apri(file, cifrato);
    ASSERT_TRUE(s.ok()) << s.errore();
    for (const auto& [nome, dati] : {std::pair{std::string("manifesto.json"), std::string("{}")},
                                     {std::string("dati/app/grande.bin"), grande},
                                     {lungo, std::string("lungo")}}) {
      ASSERT_TRUE((*s)->inizia_voce(nome, dati.size(), 1700000000).ok());
      ASSERT_TRUE((*s)->scrivi_dati(byte_di(dati)).ok());
      ASSERT_TRUE((*s)->fine_voce().ok());
    }
    ASSERT_TRUE((*s)->cartella("dati/app/vuota", 1700000001).ok());
    ASSERT_NO_FATAL_FAILURE(chiudi(*s, file, cifrato));

    const std::string firma =
        cifrato ? "age-encryption.org/v1" : std::string(reinterpret_cast<const char*>(strati::INTESTAZIONE_GZIP), 10);
    EXPECT_EQ(inizio(p, firma.size()), firma);
    const auto v = voci(p, "segreta");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v.at("dati/app/grande.bin").second, grande);
    EXPECT_EQ(v.at(lungo).second, "lungo");
    EXPECT_EQ(v.at("manifesto.json").second, "{}");
    EXPECT_EQ(v.at("dati/app/vuota").first, '5');
  }
}

// Bytes lent to the writer, in pieces of one buffer that stays alive only
// through its keeper, read back as written; once the layers are gone none of
// them holds the buffer.
TEST_F(Scrittore, DatiInPrestitoRilettiComeScritti) {
  const auto buffer = std::make_shared<const std::string>(test::dati_casuali(5 << 20));
  const std::span<const std::uint8_t> tutto = byte_di(*buffer);
  for (const bool cifrato : {false, true}) {
    SCOPED_TRACE(cifrato ? "cifrato" : "in chiaro");
    const fs::path p = t_.percorso() / (cifrato ? "p.age" : "p.tar.gz");
    pf::File file = crea(p);
    auto s = ScrittoreArchivio::apri(file, cifrato);
    ASSERT_TRUE(s.ok()) << s.errore();
    ASSERT_TRUE((*s)->inizia_voce("dati/prestato.bin", tutto.size(), 0).ok());
    for (std::size_t da = 0; da < tutto.size();) {
      const std::size_t n = std::min<std::size_t>(tutto.size() - da, (1 << 20) + 3);
      ASSERT_TRUE((*s)->presta_dati(tutto.subspan(da, n), buffer).ok());
      da += n;
    }
    ASSERT_TRUE((*s)->fine_voce().ok());
    ASSERT_NO_FATAL_FAILURE(chiudi(*s, file, cifrato));
    EXPECT_EQ(buffer.use_count(), 1);
    const auto v = voci(p, "segreta");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v.at("dati/prestato.bin").second, *buffer);
  }
}

// Less than one gzip block: nothing but the first bytes reaches the file
// before the close, so the disk that fills up fails a layer below tar and
// gzip only once they have closed whole.
TEST_F(Scrittore, GuastoSottoLaChiusuraRiportatoSenzaIntestazione) {
  const std::string dati = test::dati_casuali(100 << 10);
  const struct {
    const char* nome;
    bool cifrato;
    bool disco_pieno;  // else the key's derivation fails
  } casi[] = {{"in chiaro, disco pieno", false, true},
              {"cifrato, disco pieno", true, true},
              {"cifrato, chiave non derivata", true, false}};
  int n = 0;
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path p = t_.percorso() / ("b" + std::to_string(n++) + (c.cifrato ? ".age" : ".tar.gz"));
    test::Guasti g;
    if (c.disco_pieno) g.disco_pieno(test::Guasti::percorso(p), 4096);
    g.attiva();
    pf::File file = crea(p);
    auto s = ScrittoreArchivio::apri(file, c.cifrato);
    ASSERT_TRUE(s.ok()) << s.errore();
    ASSERT_TRUE((*s)->inizia_voce("dati/x.bin", dati.size(), 0).ok());
    ASSERT_TRUE((*s)->scrivi_dati(byte_di(dati)).ok());
    ASSERT_TRUE((*s)->fine_voce().ok());
    std::promise<Risultato<strati::ChiavePassphrase>> promessa;
    FuturoChiave chiave = promessa.get_future();
    promessa.set_value(c.disco_pieno ? strati::ChiavePassphrase::deriva("segreta", strati::fattore_lavoro_archivi())
                                     : Risultato<strati::ChiavePassphrase>(errore("memoria_esaurita")));
    auto chiuso = (*s)->chiudi(chiave);
    s->reset();
    pf::imposta_guasti_per_prova({});
    ASSERT_FALSE(chiuso.ok());
    if (c.disco_pieno)
      EXPECT_NE(chiuso.errore().find("No space left on device"), std::string::npos) << chiuso.errore();
    else
      EXPECT_EQ(chiuso.errore(), "cifratura_fallita: memoria_esaurita");
    if (c.cifrato) {
      // The room left for the header holds only its zeros.
      const std::string testa = inizio(p, 64);
      ASSERT_EQ(testa.size(), 64u);
      EXPECT_EQ(testa, std::string(64, '\0'));
    }
  }
}

}  // namespace
}  // namespace parvex
