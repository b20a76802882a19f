#include "strati/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "strati/motore_deflate.h"
#include "supporto/flussi_finti.h"

namespace parvex::strati {
namespace {

using Byte = std::vector<std::uint8_t>;
using test::LettoreCheCede;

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
Byte comprimi(const Byte& dati, unsigned thread, std::size_t blocco = CompressoreGzip::DIMENSIONE_BLOCCO) {
  ScrittoreMemoria mem;
  auto gz = CompressoreGzip::crea(mem, thread, blocco);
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

// ---- the reader with threads: the stretches between markers inflated apart

// What a reader hands out until its end or its first error, the error (""
// at a clean end) and what leggi_resto then answers.
struct Letto {
  Byte dati;
  std::string errore, resto;
};

Letto leggi_con(const Byte& gz, unsigned thread, std::size_t pezzo, std::size_t cede = ~std::size_t{0},
                std::size_t pezzo_sotto = 65536) {
  LettoreCheCede sotto(gz, cede, pezzo_sotto, "age_payload_corrotto");
  DecompressoreGzip d(sotto, thread);
  Letto l;
  Byte buf(pezzo);
  for (;;) {
    auto n = d.leggi(buf);
    if (!n) {
      l.errore = n.errore();
      EXPECT_FALSE(d.leggi(buf).ok()) << "the error stays";
      return l;
    }
    if (*n == 0) break;
    l.dati.insert(l.dati.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  auto r = d.leggi_resto();
  if (!r) l.resto = r.errore();
  return l;
}

// Where `cosa` stands in `b`, each match after the end of the one before
// (a sync flush may end in the bytes a marker begins with).
std::vector<std::size_t> trova(const Byte& b, std::span<const std::uint8_t> cosa) {
  std::vector<std::size_t> dove;
  for (auto it = b.begin(); (it = std::search(it, b.end(), cosa.begin(), cosa.end())) != b.end(); it += cosa.size())
    dove.push_back(static_cast<std::size_t>(it - b.begin()));
  return dove;
}

// A stream of several stretches: the compressor with threads marks one every
// BLOCCHI_PER_RIPARTENZA blocks (small ones here, so that the stretches are).
constexpr std::size_t BLOCCO_PICCOLO = 64 * 1024;
const Byte& dati_lunghi() {
  static const Byte d = dati_misti(21 * BLOCCHI_PER_RIPARTENZA * BLOCCO_PICCOLO / 4 + 12345, 5);
  return d;
}

TEST(Gzip, IlFlussoConPiuThreadHaISegniDiRipartenza) {
  for (std::size_t blocco : {BLOCCO_PICCOLO, CompressoreGzip::DIMENSIONE_BLOCCO}) {
    const Byte gz = comprimi(dati_lunghi(), 4, blocco);
    const std::size_t blocchi = dati_lunghi().size() / blocco + 1;
    EXPECT_EQ(trova(gz, SEGNO_RIPARTENZA_GZIP).size(), (blocchi - 1) / BLOCCHI_PER_RIPARTENZA);
    // Any gzip reader takes it, and the same input gives the same bytes.
    auto r = decomprimi(gz);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_TRUE(*r == dati_lunghi());
    EXPECT_TRUE(comprimi(dati_lunghi(), 3, blocco) == gz);
  }
  EXPECT_TRUE(trova(comprimi(dati_lunghi(), 1), SEGNO_RIPARTENZA_GZIP).empty());
}

// The stream with threads is the one built block by block, whatever the
// threads and the sizes of the writes: each block deflated on its own,
// primed with the last 32 KiB of the block before, every
// BLOCCHI_PER_RIPARTENZA blocks one without them behind the marker, the
// last finished; then the trailer. The same input gives the same bytes.
TEST(Gzip, InParalleloBloccoPerBloccoComeLoSiCostruisce) {
  const Byte& dati = dati_lunghi();
  const std::size_t B = BLOCCO_PICCOLO, FINESTRA = 32 * 1024;
  Byte atteso(INTESTAZIONE_GZIP, INTESTAZIONE_GZIP + sizeof INTESTAZIONE_GZIP);
  auto motore = DeflateBlocchi::crea();
  const std::size_t blocchi = dati.size() / B + 1;  // the last one short
  for (std::size_t k = 0; k < blocchi; ++k) {
    const std::size_t da = k * B, n = std::min(B, dati.size() - da);
    const bool ripartenza = k > 0 && k % BLOCCHI_PER_RIPARTENZA == 0;
    if (ripartenza) atteso.insert(atteso.end(), std::begin(SEGNO_RIPARTENZA_GZIP), std::end(SEGNO_RIPARTENZA_GZIP));
    const std::span<const std::uint8_t> dizionario =
        k == 0 || ripartenza ? std::span<const std::uint8_t>()
                             : std::span<const std::uint8_t>(dati.data() + da - FINESTRA, FINESTRA);
    BufferDeflate uscita;
    ASSERT_EQ(
        motore->comprimi(dizionario, std::span<const std::uint8_t>(dati.data() + da, n), k + 1 == blocchi, uscita), "");
    atteso.insert(atteso.end(), uscita.dati.get(), uscita.dati.get() + uscita.usati);
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, dati.data(), static_cast<uInt>(dati.size())));
  const auto lunghezza = static_cast<std::uint32_t>(dati.size());
  for (int i = 0; i < 4; ++i) atteso.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) atteso.push_back(static_cast<std::uint8_t>(lunghezza >> (8 * i)));
  for (unsigned t : {2u, 3u, 8u}) {
    SCOPED_TRACE("thread=" + std::to_string(t));
    EXPECT_TRUE(comprimi(dati, t, B) == atteso);
    // In one write.
    ScrittoreMemoria m;
    auto gz = CompressoreGzip::crea(m, t, B);
    ASSERT_TRUE(gz->scrivi(dati).ok() && gz->chiudi().ok());
    EXPECT_TRUE(m.dati == atteso);
  }
}

TEST(Gzip, InParalleloAndataERitorno) {
  const std::size_t B = CompressoreGzip::DIMENSIONE_BLOCCO;
  for (std::size_t n : {std::size_t{0}, std::size_t{1000}, 16 * B - 1, 16 * B, 16 * B + 1, dati_lunghi().size()}) {
    const Byte dati = n == dati_lunghi().size() ? dati_lunghi() : dati_misti(n, static_cast<unsigned>(n));
    for (unsigned tc : {1u, 4u}) {
      const Byte gz = comprimi(dati, tc, n == dati_lunghi().size() ? BLOCCO_PICCOLO : B);
      for (unsigned td : {2u, 5u})
        for (std::size_t pezzo : {std::size_t{1000}, std::size_t{1} << 20}) {
          SCOPED_TRACE("n=" + std::to_string(n) + " compressione " + std::to_string(tc) + " lettura " +
                       std::to_string(td) + " pezzi " + std::to_string(pezzo));
          const Letto l = leggi_con(gz, td, pezzo, ~std::size_t{0}, 70001);
          EXPECT_EQ(l.errore, "");
          EXPECT_EQ(l.resto, "");
          EXPECT_TRUE(l.dati == dati);
        }
    }
  }
}

// Damage, cuts, markers where the writer puts none, failures of the layer
// below: the reader with threads gives what the reader without gives, the
// same data on success and the same error otherwise.
TEST(Gzip, InParalleloComeSenzaThread) {
  const Byte& dati = dati_lunghi();
  const Byte gz = comprimi(dati, 4, BLOCCO_PICCOLO);
  const auto segni = trova(gz, SEGNO_RIPARTENZA_GZIP);
  ASSERT_GE(segni.size(), 4u);
  // The ends of blocks within a stretch (a sync flush), not those of markers.
  std::vector<std::size_t> fini_di_blocco;
  for (std::size_t p : trova(gz, std::array<std::uint8_t, 4>{0x00, 0x00, 0xFF, 0xFF}))
    if (std::none_of(segni.begin(), segni.end(), [&](std::size_t s) { return p + 4 >= s && p < s + 10; }))
      fini_di_blocco.push_back(p + 4);
  ASSERT_GE(fini_di_blocco.size(), 8u);
  const std::size_t a_meta = fini_di_blocco[fini_di_blocco.size() / 2];

  struct Caso {
    std::string nome;
    Byte flusso;
    std::size_t cede = ~std::size_t{0};
  };
  std::vector<Caso> casi;
  auto cambia = [&](std::size_t pos, std::uint8_t x = 0x55) {
    Byte b = gz;
    b[pos] ^= x;
    return b;
  };
  auto inserisci = [&](std::size_t pos, std::span<const std::uint8_t> cosa) {
    Byte b = gz;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), cosa.begin(), cosa.end());
    return b;
  };
  auto tronca = [&](std::size_t n) { return Byte(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(n)); };
  casi.push_back({"intero", gz});
  casi.push_back({"intestazione d'altri", cambia(9, 0x02)});
  casi.push_back({"firma", cambia(1, 0x01)});
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, segni.size() - 1}) {
    const std::string di = " del segno " + std::to_string(k);
    casi.push_back({"prima" + di, cambia(segni[k] - 3)});
    casi.push_back({"dentro" + di, cambia(segni[k] + 4, 0x01)});
    casi.push_back({"dopo" + di, cambia(segni[k] + 12)});
    casi.push_back({"a metà del tratto dopo" + di, cambia(segni[k] + 50000)});
    casi.push_back({"troncato" + di, tronca(segni[k] + 5)});
    casi.push_back({"troncato dopo" + di, tronca(segni[k] + 10)});
    casi.push_back({"lettura fallita" + di, gz, segni[k] + 10});
    casi.push_back({"lettura fallita dentro" + di, gz, segni[k] + 3});
  }
  casi.push_back({"nel primo tratto", cambia(30000)});
  casi.push_back({"nell'ultimo tratto", cambia(gz.size() - 10000)});
  casi.push_back({"crc", cambia(gz.size() - 8, 0x01)});
  casi.push_back({"lunghezza", cambia(gz.size() - 2, 0x01)});
  for (std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{10}, std::size_t{11}, gz.size() / 2, gz.size() - 9,
                        gz.size() - 8, gz.size() - 1})
    casi.push_back({"troncato a " + std::to_string(n), tronca(n)});
  for (std::size_t n : {std::size_t{0}, std::size_t{10}, gz.size() - 4, gz.size()})
    casi.push_back({"lettura fallita a " + std::to_string(n), gz, n});
  Byte senza_segno = gz;
  senza_segno.erase(senza_segno.begin() + static_cast<std::ptrdiff_t>(segni[1]),
                    senza_segno.begin() + static_cast<std::ptrdiff_t>(segni[1] + 10));
  casi.push_back({"un segno tolto", senza_segno});
  // The block after it reaches back before it.
  casi.push_back({"un segno dove un blocco guarda indietro", inserisci(a_meta, SEGNO_RIPARTENZA_GZIP)});
  Byte segno_nei_dati = gz;
  std::copy(std::begin(SEGNO_RIPARTENZA_GZIP), std::end(SEGNO_RIPARTENZA_GZIP),
            segno_nei_dati.begin() + static_cast<std::ptrdiff_t>(a_meta + 5000));
  casi.push_back({"un segno nei dati", segno_nei_dati});
  Byte due_membri = gz;
  const Byte secondo = comprimi(dati_misti(5000, 8), 1);
  due_membri.insert(due_membri.end(), secondo.begin(), secondo.end());
  casi.push_back({"due membri", due_membri});
  casi.push_back({"lettura fallita dopo il membro", due_membri, gz.size() + 100});
  // Another writer's member, with a name in its header.
  {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header h{};
    char nome[] = "altro.tar";
    h.name = reinterpret_cast<Bytef*>(nome);
    deflateSetHeader(&z, &h);
    Byte altro(deflateBound(&z, static_cast<uLong>(dati.size())) + 100);
    z.next_in = const_cast<Bytef*>(dati.data());
    z.avail_in = static_cast<uInt>(dati.size());
    z.next_out = altro.data();
    z.avail_out = static_cast<uInt>(altro.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    altro.resize(z.total_out);
    deflateEnd(&z);
    casi.push_back({"d'altri", altro});
  }

  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const Letto uno = leggi_con(c.flusso, 1, 70000, c.cede);
    if (c.nome == "intero" || c.nome == "un segno tolto" || c.nome.find("guarda indietro") != std::string::npos ||
        c.nome == "due membri" || c.nome == "d'altri") {
      EXPECT_EQ(uno.errore, "");
      EXPECT_TRUE(uno.dati == dati);
    }
    for (const auto& [t, pezzo] : {std::pair{2u, std::size_t{70000}}, std::pair{4u, std::size_t{3} << 20}}) {
      SCOPED_TRACE(std::to_string(t) + " thread, pezzi di " + std::to_string(pezzo));
      const Letto molti = leggi_con(c.flusso, t, pezzo, c.cede);
      EXPECT_EQ(molti.errore, uno.errore);
      EXPECT_EQ(molti.resto, uno.resto);
      if (uno.errore.empty()) {
        EXPECT_TRUE(molti.dati == uno.dati);
      }
      // Before an error, what came is what the data give, as far as both got.
      const std::size_t comuni = std::min(molti.dati.size(), uno.dati.size());
      EXPECT_TRUE(
          std::equal(molti.dati.begin(), molti.dati.begin() + static_cast<std::ptrdiff_t>(comuni), uno.dati.begin()));
    }
  }
}

// A reader released before the end stops its threads, the one reading
// below among them.
TEST(Gzip, InParalleloRilasciatoAMetaSiFerma) {
  const Byte gz = comprimi(dati_lunghi(), 4, BLOCCO_PICCOLO);
  for (std::size_t letti : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
    LettoreMemoria lm(gz);
    DecompressoreGzip d(lm, 4);
    Byte buf(letti);
    if (letti) {
      ASSERT_TRUE(leggi_pieno(d, buf).ok());
    }
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), dati_lunghi().begin()));
  }
}

// A lent copy of `dati`: kept in `copie` after it is let go, its bytes
// overwritten then, so that a byte read from it too late shows in the
// stream.
std::shared_ptr<const void> presta_copia(std::span<const std::uint8_t> dati, std::vector<std::unique_ptr<Byte>>& copie,
                                         std::vector<std::weak_ptr<const void>>& prestati) {
  copie.push_back(std::make_unique<Byte>(dati.begin(), dati.end()));
  Byte* c = copie.back().get();
  std::shared_ptr<const void> custode(c->data(), [c](const void*) { std::fill(c->begin(), c->end(), 0xAA); });
  prestati.push_back(custode);
  return custode;
}

// Lent bytes, large and small pieces mixed with written ones, give the
// stream that the same bytes written give; every lent piece is let go once
// the stream is closed, or with the compressor after a failure below it.
TEST(Gzip, IByteDatiInPrestitoDannoLoStessoFlusso) {
  const Byte& dati = dati_lunghi();
  for (unsigned t : {1u, 3u, 8u}) {
    SCOPED_TRACE("thread=" + std::to_string(t));
    const Byte atteso = comprimi(dati, t, BLOCCO_PICCOLO);
    std::vector<std::unique_ptr<Byte>> copie;
    std::vector<std::weak_ptr<const void>> prestati;
    ScrittoreMemoria m;
    auto gz = CompressoreGzip::crea(m, t, BLOCCO_PICCOLO);
    std::size_t pos = 0, passo = 1;
    for (int k = 0; pos < dati.size(); ++k) {
      const std::size_t n = std::min(dati.size() - pos, passo);
      const std::span<const std::uint8_t> pezzo(dati.data() + pos, n);
      if (k % 3 == 2) {
        ASSERT_TRUE(gz->scrivi(pezzo).ok());
      } else {
        auto custode = presta_copia(pezzo, copie, prestati);
        ASSERT_TRUE(gz->presta(std::span<const std::uint8_t>(copie.back()->data(), n), custode).ok());
      }
      pos += n;
      passo = passo * 3 + 7;
      if (passo > 300000) passo = 1;
    }
    ASSERT_TRUE(gz->chiudi().ok());
    for (const auto& w : prestati) EXPECT_TRUE(w.expired());
    EXPECT_TRUE(m.dati == atteso);
  }
  // The layer below fails: the pieces lent and not yet deflated are let go
  // with the compressor.
  std::vector<std::unique_ptr<Byte>> copie;
  std::vector<std::weak_ptr<const void>> prestati;
  {
    ScrittoreGuasto sotto(1000);
    auto gz = CompressoreGzip::crea(sotto, 4, BLOCCO_PICCOLO);
    Esito e;
    for (std::size_t pos = 0; pos + 10000 <= dati.size() && e.ok(); pos += 10000) {
      auto custode = presta_copia(std::span<const std::uint8_t>(dati.data() + pos, 10000), copie, prestati);
      e = gz->presta(std::span<const std::uint8_t>(copie.back()->data(), 10000), custode);
    }
    if (e.ok()) e = gz->chiudi();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.errore(), "disco_pieno: prova");
  }
  for (const auto& w : prestati) EXPECT_TRUE(w.expired());
}

}  // namespace
}  // namespace parvex::strati
