// The age encryptor's parallel form and its header written last, read back
// by the strict reader: a chunk with the wrong counter or last-chunk flag, a
// missing final chunk or an empty one after a full chunk fails there. The
// decryptor's parallel form hands out what the one-chunk-at-a-time reading
// does, with the same errors at the same places.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "strati/age.h"
#include "strati/age_supporto.h"
#include "supporto/flussi_finti.h"

namespace parvex::strati {
namespace {

using Byte = std::vector<std::uint8_t>;
using test::LettoreCheCede;
using test::ScrittoreLimitato;
using test_age::dati_di_prova;

// 65536 plaintext bytes. With its 16-byte tag a full chunk takes 65552 bytes in the file, and
// LOTTO is 1048576 bytes of plaintext.
constexpr std::size_t BLOCCO = 64 * 1024;
constexpr std::size_t LOTTO = 16 * BLOCCO;  // the chunks one thread encrypts at once

const char* const PASSWORD = "frase di prova";

// Derived on the first call and kept in a static, so the many encryptors below share one scrypt
// run. The factor is 10, which keeps cheap the derivation that each opening by PASSWORD has to
// repeat.
const ChiavePassphrase& chiave() {
  static const ChiavePassphrase k = [] {
    auto r = ChiavePassphrase::deriva(PASSWORD, 10);
    EXPECT_TRUE(r) << r.errore();
    return std::move(r.valore());
  }();
  return k;
}

Byte decifra(const Byte& cifrato) {
  LettoreMemoria m(cifrato);
  auto d = DecifratoreAge::apri(m, PASSWORD);
  EXPECT_TRUE(d) << d.errore();
  if (!d) return {};
  // Longer than any plaintext the file can hold, so the buffer is not filled and the reading has
  // to go on to the end of the payload, where a missing final chunk shows.
  Byte fuori(cifrato.size() + 1);
  auto n = leggi_pieno(**d, fuori);
  EXPECT_TRUE(n) << n.errore();
  fuori.resize(n ? *n : 0);
  return fuori;
}

// Writes `chiaro` in pieces of the given kind: 0 all at once, otherwise
// pieces of that size, or of random sizes below 200,000 with -1.
Esito scrivi_a_pezzi(Scrittore& s, const Byte& chiaro, long pezzo) {
  // The fixed seed gives the same piece sizes on each run, so a failure with -1 can be repeated.
  std::mt19937 g(11);
  std::size_t i = 0;
  while (i < chiaro.size()) {
    // The + 1 keeps a random piece between 1 and 200000 bytes: a piece of 0 would leave i where it
    // is and the loop would not end. With empty input the loop is not entered, so scrivi is not
    // called at all.
    const std::size_t n = pezzo == 0 ? chiaro.size() : pezzo > 0 ? static_cast<std::size_t>(pezzo) : g() % 200000 + 1;
    const std::size_t k = std::min(n, chiaro.size() - i);
    PARVEX_PROPAGA(s.scrivi(std::span<const std::uint8_t>(chiaro.data() + i, k)));
    i += k;
  }
  return {};
}

// The payload's size in the file: a tag per chunk, one (empty) chunk at least.
std::size_t cifrato_atteso(std::size_t chiaro) {
  // The leading 16 is the payload's nonce. The division rounds up: 0 bytes give 16 + 0 + 16 = 32,
  // 65536 give 16 + 65536 + 16 = 65568, and 65537 need a second tag, 16 + 65537 + 32 = 65585. An
  // exact multiple of BLOCCO gets no empty chunk after it.
  return 16 + chiaro + 16 * std::max<std::size_t>(1, (chiaro + BLOCCO - 1) / BLOCCO);
}

TEST(AgeParallelo, AndataERitornoAiConfiniDeiBlocchiEDeiLotti) {
  // One byte either side of a chunk's and of a batch's end. At exact multiples the encryptor
  // cannot tell that a full chunk is the last until chiudi, and the last-chunk flag depends on it.
  // The largest size makes five full batches and a partial one, more than 1, 2 or 3 threads can
  // hold at once.
  const std::size_t misure[] = {0,         1,         BLOCCO - 1,    BLOCCO,        BLOCCO + 1,
                                LOTTO - 1, LOTTO,     LOTTO + 1,     2 * LOTTO,     2 * LOTTO + BLOCCO,
                                2 * LOTTO + 1, 5 * LOTTO + 12345};
  // 1000 does not divide 65536, so chunks are put together from pieces that straddle their ends,
  // while pieces of BLOCCO fall exactly on them.
  const long pezzi[] = {0, 1000, static_cast<long>(BLOCCO), -1};
  const unsigned thread[] = {1, 2, 3, 8};
  for (std::size_t n : misure) {
    const Byte chiaro = dati_di_prova(n);
    for (long pezzo : pezzi) {
      for (unsigned t : thread) {
        SCOPED_TRACE(std::to_string(n) + " byte, pezzi " + std::to_string(pezzo) + ", " + std::to_string(t) +
                     " thread");
        ScrittoreMemoria m;
        {
          auto c = CifratoreAge::crea(m, chiave(), t);
          ASSERT_TRUE(c) << c.errore();
          // Just after crea the output holds the header and the 16-byte nonce. The length has to
          // be taken here, before any chunk is added.
          const std::size_t intestazione = m.dati.size() - 16;
          ASSERT_TRUE(scrivi_a_pezzi(**c, chiaro, pezzo));
          ASSERT_TRUE((*c)->chiudi());
          ASSERT_EQ(m.dati.size(), intestazione + cifrato_atteso(n)) << "written whole by chiudi";
          EXPECT_TRUE((*c)->chiudi()) << "a second closing changes nothing";
          EXPECT_FALSE((*c)->scrivi(chiaro.data(), 1)) << "nothing after the closing";
        }
        EXPECT_TRUE(decifra(m.dati) == chiaro);
      }
    }
  }
}

TEST(AgeParallelo, IlGuastoDiSottoArrivaInvariato) {
  // Both sizes leave room for the header and nonce, since crea must succeed. 300 bytes run out in
  // the first chunk; the other holds three whole batches, whose 48 tags take 768 of the spare 5000
  // bytes, and fails in the fourth.
  for (std::size_t capienza : {std::size_t{300}, 3 * LOTTO + 5000}) {
    SCOPED_TRACE(capienza);
    ScrittoreLimitato sotto(capienza);
    auto c = CifratoreAge::crea(sotto, chiave(), 4);
    ASSERT_TRUE(c) << c.errore();
    const Byte pezzo = dati_di_prova(100000);
    Esito ultimo;
    // Up to 20,000,000 bytes, far beyond either capacity. With threads at work the error may come
    // back from a later scrivi than the one whose data did not fit, or from chiudi, so the test
    // does not fix which call reports it.
    for (int i = 0; i < 200 && ultimo.ok(); ++i) ultimo = (*c)->scrivi(pezzo);
    if (ultimo.ok()) ultimo = (*c)->chiudi();
    ASSERT_FALSE(ultimo.ok());
    EXPECT_EQ(ultimo.errore(), "disco_pieno: prova");
    // The first error stays: closing or writing afterwards gives the same text, not a success or a
    // new error.
    EXPECT_EQ((*c)->chiudi().errore(), "disco_pieno: prova");
    EXPECT_EQ((*c)->scrivi(pezzo).errore(), "disco_pieno: prova");
    EXPECT_LE(sotto.dati.size(), capienza);
  }
}

TEST(AgeParallelo, IntestazioneScrittaDopo) {
  for (unsigned t : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(t) + " thread");
    const Byte chiaro = dati_di_prova(3 * LOTTO + 77);
    ScrittoreMemoria m;
    // Takes the work factor but no key: the header's length depends on the factor alone, so its
    // room can be set aside before the passphrase key is known.
    auto c = CifratoreAge::crea_con_intestazione_dopo(m, 10, t);
    ASSERT_TRUE(c) << c.errore();
    const std::size_t spazio = CifratoreAge::lunghezza_intestazione(10);
    ASSERT_EQ(m.dati.size(), spazio + 16) << "room for the header, then the payload's nonce";
    EXPECT_TRUE(std::all_of(m.dati.begin(), m.dati.begin() + static_cast<std::ptrdiff_t>(spazio),
                            [](std::uint8_t b) { return b == 0; }));
    ASSERT_TRUE(scrivi_a_pezzi(**c, chiaro, -1));
    ASSERT_TRUE((*c)->chiudi());

    // 11 has as many digits as 10, so the header would be equally long: it is the factor itself
    // that must match. The refusal does not use up the one header to be given, as the right key
    // obtains it just below.
    auto altra = ChiavePassphrase::deriva(PASSWORD, 11);
    ASSERT_TRUE(altra);
    EXPECT_EQ((*c)->intestazione(*altra).errore().rfind("age_cifratura_fallita", 0), 0u)
        << "a key of another work factor would not fit the room";
    auto h = (*c)->intestazione(chiave());
    ASSERT_TRUE(h) << h.errore();
    ASSERT_EQ(h->size(), spazio);
    EXPECT_FALSE((*c)->intestazione(chiave())) << "given once";
    // The encryptor leaves the room as zeros; putting the header there is up to the caller, and
    // the file cannot be opened until then.
    std::copy(h->begin(), h->end(), m.dati.begin());
    EXPECT_TRUE(decifra(m.dati) == chiaro);
  }
  // One digit or two of work factor: the room follows it.
  EXPECT_EQ(CifratoreAge::lunghezza_intestazione(10), CifratoreAge::lunghezza_intestazione(9) + 1);
  ScrittoreMemoria m;
  // A factor above the maximum is refused before anything reaches the output, neither the room nor
  // the nonce.
  auto fuori = CifratoreAge::crea_con_intestazione_dopo(m, LOG2_N_MASSIMO + 1);
  EXPECT_FALSE(fuori);
  EXPECT_TRUE(m.dati.empty());
}

// What a decryptor hands out until its end or its first error, read in
// pieces of `pezzo`, and that error ("" at a clean end); then whether the
// error stays.
struct Letto {
  Byte dati;
  std::string errore;
  // Stays true at a clean end and when the opening fails, as no second read is tried there.
  bool resta = true;
  bool operator==(const Letto&) const = default;
};

// `cede` is the offset at which the reader below starts to fail. `pezzo` must not be 0, since a
// read of 0 bytes is taken for the end.
Letto leggi_con(const Byte& file, std::size_t cede, unsigned thread, std::size_t pezzo) {
  LettoreCheCede sotto(file, cede, 30000, "lettura_fallita");
  Letto l;
  auto d = DecifratoreAge::apri(sotto, PASSWORD, LOG2_N_MASSIMO, thread);
  if (!d) {
    // The prefix keeps a failed opening apart from the same error met later in the payload, so the
    // two cannot compare as equal.
    l.errore = "apertura: " + d.errore();
    return l;
  }
  Byte buf(pezzo);
  for (;;) {
    auto n = (*d)->leggi(buf);
    if (!n) {
      l.errore = n.errore();
      // Reads once more after the error: a decryptor that went on past a bad chunk would succeed
      // here.
      l.resta = !(*d)->leggi(buf).ok();
      return l;
    }
    if (*n == 0) return l;
    l.dati.insert(l.dati.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(AgeParallelo, LaLetturaInParalleloEQuellaDiUnBloccoAllaVolta) {
  constexpr std::size_t CIFRATO = BLOCCO + 16;
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, BLOCCO, BLOCCO + 1, LOTTO - 1, LOTTO, LOTTO + 1, 2 * LOTTO + 3 * BLOCCO + 5}) {
    const Byte chiaro = dati_di_prova(n);
    ScrittoreMemoria m;
    {
      // Written with one thread, so that this test of the reading does not lean on the parallel
      // writing.
      auto c = CifratoreAge::crea(m, chiave(), 1);
      ASSERT_TRUE(c) << c.errore();
      ASSERT_TRUE((*c)->scrivi(chiaro));
      ASSERT_TRUE((*c)->chiudi());
    }
    const Byte& buono = m.dati;
    // cifrato_atteso counts the nonce too, so this offset equals the header's length and the
    // nonce's 16 bytes start here.
    const std::size_t payload = buono.size() - cifrato_atteso(n);  // where the chunks begin
    const std::size_t blocchi = (buono.size() - payload + CIFRATO - 1) / CIFRATO;
    struct Caso {
      std::string nome;
      Byte file;
      // The largest offset there is, which no file here reaches: the reader does not fail unless a
      // case sets it.
      std::size_t cede = ~std::size_t{0};
    };
    std::vector<Caso> casi = {{"intero", buono}};
    auto guasta = [&](std::size_t blocco, std::size_t dentro) {
      Byte b = buono;
      // An offset past the end of a short file falls back to its last byte, which belongs to the
      // final tag. Flipping one bit makes sure the byte changes.
      b[std::min(b.size() - 1, payload + blocco * CIFRATO + dentro)] ^= 0x20;
      return b;
    };
    auto tronca = [&](std::size_t a) { return Byte(buono.begin(), buono.begin() + static_cast<std::ptrdiff_t>(a)); };
    // 15 and 16 stand either side of the first batch's end. Where the last index equals one of the
    // others, the same cases simply run twice.
    for (std::size_t k : {std::size_t{0}, std::size_t{15}, std::size_t{16}, blocchi - 1}) {
      if (k >= blocchi) continue;
      casi.push_back({"blocco " + std::to_string(k) + " alterato", guasta(k, 100)});
      casi.push_back({"etichetta del blocco " + std::to_string(k) + " alterata", guasta(k, CIFRATO - 1)});
      casi.push_back({"troncato prima del blocco " + std::to_string(k), tronca(payload + k * CIFRATO)});
      casi.push_back({"troncato dentro il blocco " + std::to_string(k), tronca(payload + k * CIFRATO + 20)});
      casi.push_back({"lettura fallita al blocco " + std::to_string(k), buono, payload + k * CIFRATO});
      if (payload + k * CIFRATO + 700 < buono.size())
        casi.push_back({"lettura fallita dentro il blocco " + std::to_string(k), buono, payload + k * CIFRATO + 700});
    }
    casi.push_back({"troncato di un byte", tronca(buono.size() - 1)});
    casi.push_back({"senza payload", tronca(payload)});
    Byte coda = buono;
    coda.push_back(7);
    casi.push_back({"un byte in coda", coda});
    Byte blocco_in_coda = buono;
    blocco_in_coda.insert(blocco_in_coda.end(), buono.begin() + static_cast<std::ptrdiff_t>(payload),
                          buono.begin() + static_cast<std::ptrdiff_t>(std::min(buono.size(), payload + CIFRATO)));
    casi.push_back({"un blocco in coda", blocco_in_coda});
    casi.push_back({"lettura fallita dopo la fine", coda, buono.size()});
    casi.push_back({"lettura fallita alla fine", buono, buono.size()});
    for (const auto& c : casi) {
      SCOPED_TRACE(std::to_string(n) + " byte, " + c.nome);
      // The one-thread reading is the measure for the parallel ones below, in its bytes as well as
      // its error.
      const Letto uno = leggi_con(c.file, c.cede, 1, 70000);
      if (c.nome == "intero") {
        EXPECT_EQ(uno.errore, "");
        EXPECT_TRUE(uno.dati == chiaro);
      } else if (c.nome != "lettura fallita alla fine") {
        EXPECT_NE(uno.errore, "");
      }
      // Pieces smaller than a chunk, a little larger than one, and of three whole batches (3145728
      // bytes).
      for (const auto& [t, pezzo] :
           {std::pair{2u, std::size_t{5000}}, std::pair{3u, std::size_t{70000}}, std::pair{8u, std::size_t{3} << 20}}) {
        SCOPED_TRACE(std::to_string(t) + " thread, pezzi di " + std::to_string(pezzo));
        const Letto molti = leggi_con(c.file, c.cede, t, pezzo);
        EXPECT_EQ(molti.errore, uno.errore);
        // What was handed out before an error counts too: good chunks ahead of the bad one must
        // not be lost, nor later ones let through.
        EXPECT_EQ(molti.dati.size(), uno.dati.size());
        EXPECT_TRUE(molti.dati == uno.dati);
        EXPECT_TRUE(molti.resta);
      }
    }
  }
}

// A decryptor released before its payload has been read stops its threads,
// the one reading below among them.
TEST(AgeParallelo, RilasciatoAMetaSiFerma) {
  const Byte chiaro = dati_di_prova(6 * LOTTO);
  ScrittoreMemoria m;
  {
    auto c = CifratoreAge::crea(m, chiave(), 4);
    ASSERT_TRUE(c) << c.errore();
    ASSERT_TRUE((*c)->scrivi(chiaro));
    ASSERT_TRUE((*c)->chiudi());
  }
  // Released right after the opening, after one byte, and three bytes into the second batch, each
  // time with most of the six batches unread.
  for (std::size_t letti : {std::size_t{0}, std::size_t{1}, LOTTO + 3}) {
    // Declared before the decryptor and so destroyed after it: the thread that reads from it must
    // have stopped by the time `d` is gone.
    LettoreMemoria sotto(m.dati);
    auto d = DecifratoreAge::apri(sotto, PASSWORD, LOG2_N_MASSIMO, 4);
    ASSERT_TRUE(d) << d.errore();
    Byte buf(letti);
    if (letti) {
      ASSERT_TRUE(leggi_pieno(**d, buf));
    }
    // Checks the bytes read so far, and holds trivially for 0. The release itself comes at the end
    // of each round, where a thread that did not stop would hang the test.
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), chiaro.begin()));
  }
}

}  // namespace
}  // namespace parvex::strati
