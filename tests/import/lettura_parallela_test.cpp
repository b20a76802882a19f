// The import reads an archive whose payload is decrypted and inflated on
// threads of their own (an archive of several megabytes, written with the
// restart markers of a compressor on several threads): a chunk damaged in
// the middle, a stream cut short in the middle or at a chunk's edge, deflate
// data or a marker damaged, a wrong password give the errors of a reading in
// order, and nothing stands under a final name; a good archive gives every
// file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>

#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "import/scrittura_parallela.h"
#include "strati/age.h"
#include "strati/flusso.h"
#include "strati/gzip.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

using Op = piattaforma::OperazioneFile;

class LetturaParallela : public ProvaImportGuasti {
 protected:

  // Small files, then large ones of random bytes and of text, then small
  // ones again: about 8 MiB, a restart marker every MiB of input.
  static std::vector<std::pair<std::string, std::string>> nuovi() {
    std::vector<std::pair<std::string, std::string>> n;
    for (int i = 0; i < 200; ++i)
      n.emplace_back("app/p/f" + std::to_string(i) + ".txt", "primo " + std::to_string(i) + std::string(i % 50, 'y'));
    for (int i = 0; i < 6; ++i)
      n.emplace_back("app/g/casuale" + std::to_string(i), dati_casuali((1 << 20) + 777 * i, 90 + i));
    std::string testo;
    for (int i = 0; testo.size() < (2u << 20); ++i) testo += "riga " + std::to_string(i * 7919 % 100003) + "\n";
    n.emplace_back("app/g/testo.txt", testo);
    for (int i = 0; i < 200; ++i) n.emplace_back("app/q/f" + std::to_string(i) + ".txt", "dopo " + std::to_string(i));
    return n;
  }

  static Byte tar_di() {
    ManifestoLetto m = manifesto();
    const auto n = nuovi();
    for (const auto& [p, d] : n) m.indice.push_back({"dati/" + p, d.size(), 1700000000});
    CostruttoreTar tar;
    tar.manifesto(testo_manifesto(m));
    for (const auto& [p, d] : n) tar.file("dati/" + p, d, 1700000000);
    return tar.tar();
  }

  // The gzip member of a compressor on four threads, with 64 KiB blocks.
  static Byte gzip_con_segni(const Byte& dati) {
    strati::ScrittoreMemoria m;
    auto g = strati::CompressoreGzip::crea(m, 4, 64 * 1024);
    EXPECT_TRUE(g->scrivi(dati).ok());
    EXPECT_TRUE(g->chiudi().ok());
    return m.dati;
  }

  static std::vector<std::size_t> segni(const Byte& gz) {
    std::vector<std::size_t> out;
    const auto& s = strati::SEGNO_RIPARTENZA_GZIP;
    for (auto it = gz.begin(); (it = std::search(it, gz.end(), std::begin(s), std::end(s))) != gz.end(); ++it)
      out.push_back(static_cast<std::size_t>(it - gz.begin()));
    return out;
  }
};

TEST_F(LetturaParallela, ArchivioBuonoInteroConOgniFile) {
  const Byte gz = gzip_con_segni(tar_di());
  ASSERT_GE(segni(gz).size(), 6u);
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password.empty() ? "gzip" : "age");
    fs::remove_all(dest());
    const fs::path a = archivi() / "a";
    scrivi_file(a, password.empty() ? gz : cifra_age(gz, password));
    auto r = importa(a, password);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->file_estratti, nuovi().size());
    for (const auto& [p, d] : nuovi()) EXPECT_TRUE(leggi_testo(dest() / p) == d) << p;
    nulla_fuori();
  }
}

TEST_F(LetturaParallela, GuastoAMetaComeInOrdine) {
  const Byte gz = gzip_con_segni(tar_di());
  const auto s = segni(gz);
  ASSERT_GE(s.size(), 6u);
  const Byte age = cifra_age(gz, "pw");
  constexpr std::size_t BLOCCO_AGE = 64 * 1024 + 16;
  // The header (and the payload's nonce) before the chunks: 16 bytes of tag each.
  const std::size_t blocchi_age = (gz.size() + 64 * 1024 - 1) / (64 * 1024);
  const std::size_t testa_age = age.size() - gz.size() - 16 * blocchi_age;
  auto cambia = [](Byte b, std::size_t dove) {
    b[dove] ^= 0x5A;
    return b;
  };
  const std::size_t meta = blocchi_age / 2;
  const struct {
    const char* nome;
    Byte archivio;
    std::string password;
    std::string errore;
    bool scritti;  // files were written before the failure
  } casi[] = {
      {"blocco cifrato guasto a metà", cambia(age, testa_age + meta * BLOCCO_AGE + 1000), "pw",
       "voce_illeggibile: age_payload_corrotto: blocco non autentico", true},
      {"etichetta di un blocco cifrato guasta", cambia(age, testa_age + (meta + 1) * BLOCCO_AGE - 3), "pw",
       "voce_illeggibile: age_payload_corrotto: blocco non autentico", true},
      {"cifrato troncato a metà di un blocco", tronca(age, testa_age + meta * BLOCCO_AGE + 5000), "pw",
       "voce_illeggibile: age_payload_corrotto: blocco non autentico", true},
      {"cifrato troncato al confine di un blocco", tronca(age, testa_age + meta * BLOCCO_AGE), "pw",
       "voce_illeggibile: age_payload_corrotto: payload troncato", true},
      {"dati deflate guasti a metà di un tratto", cambia(gz, (s[3] + s[4]) / 2), "",
       "voce_illeggibile: gzip_corrotto: CRC-32 o dimensione non corrispondono", true},
      {"segno di ripartenza guasto", cambia(gz, s[3] + 2), "",
       "voce_illeggibile: gzip_corrotto: dati deflate non validi", true},
      {"gzip troncato a metà", tronca(gz, (s[3] + s[4]) / 2), "",
       "voce_illeggibile: gzip_troncato: il flusso finisce prima della coda del membro", true},
      {"cifrato con dati deflate guasti", cifra_age(cambia(gz, (s[2] + s[3]) / 2), "pw"), "pw",
       "voce_illeggibile: gzip_corrotto: dati deflate non validi", true},
      {"password sbagliata", age, "altra", "password_errata_o_archivio_corrotto", false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path a = archivi() / "guasto";
    scrivi_file(a, c.archivio);
    fs::remove_all(dest());
    scrivi_testo(dest() / "app" / "mio.txt", "mio");
    scrivi_testo(dest() / "app" / "p" / "f3.txt", "vecchio f3");
    const auto prima = istantanea(dest());
    ContaTemporanei conta;
    conta.attiva();
    auto r = importa(a, c.password);
    piattaforma::imposta_guasti_per_prova({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore(), c.errore);
    if (c.scritti) {
      EXPECT_GE(conta.n->load(), 200u);
    } else {
      EXPECT_EQ(conta.n->load(), 0u);
    }
    EXPECT_EQ(istantanea(dest()), prima);
    nulla_fuori();
  }
}

}  // namespace
}  // namespace parvex::test
