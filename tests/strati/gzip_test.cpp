#include "strati/gzip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace parvex::strati {
namespace {

using Byte = std::vector<std::uint8_t>;

// Text-like runs mixed with incompressible stretches, reproducible.
Byte dati_misti(std::size_t n, unsigned seme = 1) {
  std::mt19937 g(seme);
  static const char* parole[] = {"fn ", "main", "(){", "return ", "let x = ", "0;\n", "std::", "vector", " // ", "\t"};
  Byte out;
  out.reserve(n);
  while (out.size() < n) {
    if (g() % 4 == 0) {
      const std::size_t k = g() % 20000;
      for (std::size_t i = 0; i < k && out.size() < n; ++i) out.push_back(static_cast<std::uint8_t>(g()));
    } else {
      const std::size_t k = g() % 3000;
      for (std::size_t i = 0; i < k && out.size() < n; ++i) {
        const char* p = parole[g() % 10];
        for (; *p && out.size() < n; ++p) out.push_back(static_cast<std::uint8_t>(*p));
      }
    }
  }
  return out;
}

// Writes in uneven pieces, so block edges fall anywhere.
Byte comprimi(const Byte& dati, unsigned thread) {
  ScrittoreMemoria mem;
  auto gz = CompressoreGzip::crea(mem, thread);
  std::size_t pos = 0, passo = 1;
  while (pos < dati.size()) {
    const std::size_t n = std::min(dati.size() - pos, passo);
    EXPECT_TRUE(gz->scrivi(std::span<const std::uint8_t>(dati.data() + pos, n)).ok());
    pos += n;
    passo = passo * 3 + 7;
    if (passo > 3000000) passo = 1;
  }
  EXPECT_TRUE(gz->chiudi().ok());
  return mem.dati;
}

Risultato<Byte> decomprimi(const Byte& gz, std::size_t pezzo = 70000) {
  LettoreMemoria lm(gz);
  DecompressoreGzip d(lm);
  Byte out, buf(pezzo);
  for (;;) {
    auto n = d.leggi(buf);
    if (!n) return n.errore_da_passare();
    if (*n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(Gzip, AndataERitornoConUnoEPiuThread) {
  const std::size_t B = CompressoreGzip::DIMENSIONE_BLOCCO;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, B - 1, B, B + 1, 3 * B + 17,
                        std::size_t{5} << 20}) {
    const Byte dati = dati_misti(n, static_cast<unsigned>(n));
    for (unsigned t : {1u, 3u, 8u}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " thread=" + std::to_string(t));
      const Byte gz = comprimi(dati, t);
      ASSERT_GE(gz.size(), 18u);
      EXPECT_EQ(0, std::memcmp(gz.data(), INTESTAZIONE_GZIP, 10));
      auto r = decomprimi(gz);
      ASSERT_TRUE(r.ok()) << r.errore();
      EXPECT_TRUE(*r == dati);
    }
  }
}

TEST(Gzip, IlParalleloComprimeQuasiComeIlFlussoSingolo) {
  // Each block is primed with the input before it, so cutting costs little.
  Byte testo;
  std::mt19937 g(7);
  while (testo.size() < (4u << 20)) {
    const std::string riga = "riga " + std::to_string(g() % 5000) + " del file di prova\n";
    testo.insert(testo.end(), riga.begin(), riga.end());
  }
  ScrittoreMemoria a, b;
  auto uno = CompressoreGzip::crea(a, 1);
  auto molti = CompressoreGzip::crea(b, 8);
  EXPECT_EQ(0u, uno->thread_attivi());
  EXPECT_EQ(8u, molti->thread_attivi());
  ASSERT_TRUE(uno->scrivi(testo).ok() && uno->chiudi().ok());
  ASSERT_TRUE(molti->scrivi(testo).ok() && molti->chiudi().ok());
  EXPECT_LT(static_cast<double>(b.dati.size()), 1.02 * static_cast<double>(a.dati.size()));
}

TEST(Gzip, DanniETroncamentiSonoErrori) {
  const Byte dati = dati_misti(600000, 3);
  const Byte gz = comprimi(dati, 4);
  struct Caso {
    const char* nome;
    Byte flusso;
    const char* codice;
  };
  std::vector<Caso> casi;
  Byte mezzo = gz;
  mezzo[mezzo.size() / 2] ^= 0x55;
  casi.push_back({"byte nel mezzo", mezzo, "gzip_corrotto"});
  Byte crc = gz;
  crc[crc.size() - 8] ^= 0x01;
  // (the detail names the check that failed where the engine tells them apart)
  casi.push_back({"crc", crc, "gzip_corrotto: "});
  Byte isize = gz;
  isize[isize.size() - 1] ^= 0x01;
  casi.push_back({"isize", isize, "gzip_corrotto: "});
  Byte magia = gz;
  magia[1] = 0x8C;
  casi.push_back({"firma", magia, "gzip_corrotto"});
  for (std::size_t taglio : {std::size_t{0}, std::size_t{5}, std::size_t{10}, gz.size() / 3, gz.size() - 8,
                             gz.size() - 1}) {
    casi.push_back({"troncato", Byte(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(taglio)),
                    "gzip_troncato"});
  }
  for (const auto& c : casi) {
    SCOPED_TRACE(std::string(c.nome) + " " + std::to_string(c.flusso.size()));
    auto r = decomprimi(c.flusso);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(0u, r.errore().rfind(c.codice, 0)) << r.errore();
  }
}

TEST(Gzip, LeggeSoloIlPrimoMembro) {
  const Byte a = dati_misti(5000, 1), b = dati_misti(5000, 2);
  Byte gz = comprimi(a, 1);
  const Byte secondo = comprimi(b, 1);
  gz.insert(gz.end(), secondo.begin(), secondo.end());
  auto r = decomprimi(gz, 100);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(*r == a);
}

// A layer below that fails after a number of bytes.
class ScrittoreGuasto final : public Scrittore {
 public:
  explicit ScrittoreGuasto(std::size_t limite) : limite_(limite) {}
  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> d) override {
    if (scritti_ + d.size() > limite_) return errore("disco_pieno", "prova");
    scritti_ += d.size();
    return {};
  }
  Esito chiudi() override { return {}; }

 private:
  std::size_t limite_, scritti_ = 0;
};

TEST(Gzip, GliErroriDelLivelloSottoArrivanoAlChiamante) {
  const Byte dati = dati_misti(3u << 20, 9);
  for (unsigned t : {1u, 4u}) {
    for (std::size_t limite : {std::size_t{0}, std::size_t{200000}}) {
      SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(limite));
      ScrittoreGuasto sotto(limite);
      auto gz = CompressoreGzip::crea(sotto, t);
      Esito e = gz->scrivi(dati);
      if (e) e = gz->chiudi();
      ASSERT_FALSE(e.ok());
      EXPECT_EQ("disco_pieno: prova", e.errore());
      // Sticky: the stream stays failed.
      EXPECT_FALSE(gz->scrivi(dati.data(), 10).ok());
    }
  }
}

class LettoreGuasto final : public Lettore {
 public:
  Risultato<std::size_t> leggi(std::span<std::uint8_t>) override { return errore("age_payload_corrotto"); }
};

TEST(Gzip, GliErroriDelLettoreSottoPassanoInvariati) {
  LettoreGuasto sotto;
  DecompressoreGzip d(sotto);
  std::uint8_t buf[100];
  auto r = d.leggi(buf);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ("age_payload_corrotto", r.errore());
}

}  // namespace
}  // namespace parvex::strati
