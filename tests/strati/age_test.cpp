#include "strati/age.h"
#include "strati/age_supporto.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace parvex::strati {
namespace {

using Byte = std::vector<std::uint8_t>;
using test_age::dati_di_prova;

// Tests run with a cheap work factor; the work factor tests set their own.
struct FattoreBasso {
  FattoreBasso() { imposta_fattore_lavoro_per_test(4); }
  ~FattoreBasso() { imposta_fattore_lavoro_per_test(std::nullopt); }
};

// Encrypts, writing in uneven pieces so chunk boundaries fall mid-write.
Byte cifra(const Byte& chiaro, std::string_view pass, int log2_n = LOG2_N_PREDEFINITO) {
  ScrittoreMemoria m;
  auto c = CifratoreAge::crea(m, pass, log2_n);
  EXPECT_TRUE(c) << c.errore();
  if (!c) return {};
  for (std::size_t i = 0; i < chiaro.size(); i += 7777) {
    const std::size_t n = std::min<std::size_t>(7777, chiaro.size() - i);
    EXPECT_TRUE((*c)->scrivi(chiaro.data() + i, n));
  }
  EXPECT_TRUE((*c)->chiudi());
  return m.dati;
}

// Reads everything a decryptor hands out; `errore` gets the error that ended it.
Byte leggi_tutto(Lettore& l, std::string* errore = nullptr, std::size_t pezzo = 5000) {
  Byte fuori;
  std::vector<std::uint8_t> buf(pezzo);
  while (true) {
    auto n = l.leggi(buf);
    if (!n) {
      if (errore) *errore = n.errore();
      return fuori;
    }
    if (*n == 0) return fuori;
    fuori.insert(fuori.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

Risultato<Byte> decifra(const Byte& cifrato, std::string_view pass) {
  LettoreMemoria m(cifrato);
  auto d = DecifratoreAge::apri(m, pass);
  if (!d) return d.errore_da_passare();
  std::string err;
  Byte fuori = leggi_tutto(**d, &err);
  if (!err.empty()) return errore(err);
  return fuori;
}

std::string sha256_esa(const Byte& d) {
  unsigned char h[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, h, d.data(), d.size());
  std::string s;
  for (unsigned char c : h) {
    s += "0123456789abcdef"[c >> 4];
    s += "0123456789abcdef"[c & 15];
  }
  return s;
}

bool inizia_con(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

TEST(Age, AndataERitornoAiConfiniDeiBlocchi) {
  FattoreBasso f;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                        std::size_t{3 * 65536}}) {
    const Byte chiaro = dati_di_prova(n);
    const Byte cifrato = cifra(chiaro, "parola d'ordine");
    // Every chunk costs a 16-byte tag; an empty payload still has one chunk.
    const std::size_t blocchi = n == 0 ? 1 : (n + 65535) / 65536;
    std::size_t intestazione = std::string_view(reinterpret_cast<const char*>(cifrato.data()), cifrato.size())
                                   .find("\n", std::string_view(reinterpret_cast<const char*>(cifrato.data()),
                                                                cifrato.size()).find("---")) + 1;
    EXPECT_EQ(cifrato.size(), intestazione + 16 + n + 16 * blocchi) << n;
    auto d = decifra(cifrato, "parola d'ordine");
    ASSERT_TRUE(d) << n << ": " << d.errore();
    EXPECT_EQ(*d, chiaro) << n;
  }
}

TEST(Age, IntestazioneScritta) {
  FattoreBasso f;
  const Byte c = cifra(dati_di_prova(10), "x", 18);
  const std::string t(c.begin(), c.end());
  ASSERT_TRUE(inizia_con(t, "age-encryption.org/v1\n-> scrypt "));
  const std::string riga = t.substr(22, t.find('\n', 22) - 22);
  // "-> scrypt" + 22 base64 characters of salt + the factor actually used.
  EXPECT_EQ(riga.size(), 3 + 6 + 1 + 22 + 2);
  EXPECT_EQ(riga.substr(riga.size() - 2), " 4");
  EXPECT_TRUE(inizia_come_age(c));
}

TEST(Age, PassphraseErrataOVuota) {
  FattoreBasso f;
  const Byte c = cifra(dati_di_prova(1000), "giusta");
  for (const char* p : {"sbagliata", "", "giusta "}) {
    auto d = decifra(c, p);
    ASSERT_FALSE(d) << p;
    EXPECT_EQ(d.errore(), "age_nessuna_corrispondenza") << p;
  }
}

TEST(Age, SecondaAperturaConLaChiaveFile) {
  FattoreBasso f;
  const Byte chiaro = dati_di_prova(70000);
  const Byte c = cifra(chiaro, "pw");
  LettoreMemoria m1(c);
  auto d1 = DecifratoreAge::apri(m1, "pw");
  ASSERT_TRUE(d1);
  const ChiaveFile k = (*d1)->chiave_file();
  LettoreMemoria m2(c);
  auto d2 = DecifratoreAge::apri_con_chiave(m2, k);
  ASSERT_TRUE(d2) << d2.errore();
  EXPECT_EQ(leggi_tutto(**d2), chiaro);
  ChiaveFile altra = k;
  altra[0] ^= 1;
  LettoreMemoria m3(c);
  auto d3 = DecifratoreAge::apri_con_chiave(m3, altra);
  ASSERT_FALSE(d3);
  EXPECT_EQ(d3.errore(), "age_mac_errato");
}

// Replaces the work factor in the scrypt line of a file we wrote.
Byte con_fattore(Byte c, const std::string& fattore) {
  std::string t(c.begin(), c.end());
  const std::size_t fine = t.find('\n', 22);
  const std::size_t spazio = t.rfind(' ', fine);
  t.replace(spazio + 1, fine - spazio - 1, fattore);
  return Byte(t.begin(), t.end());
}

TEST(Age, FattoreOltreIlLimiteRifiutatoSenzaDerivare) {
  FattoreBasso f;
  const Byte c = cifra(dati_di_prova(100), "pw");
  // 2^30 would need 1 GiB and minutes: it must be refused before scrypt runs.
  auto d = decifra(con_fattore(c, "30"), "pw");
  ASSERT_FALSE(d);
  EXPECT_TRUE(inizia_con(d.errore(), "age_fattore_eccessivo")) << d.errore();
  // 21 is already beyond the readers' cap (2 GiB for one derivation, from a
  // file of a few hundred bytes).
  EXPECT_EQ(LOG2_N_MASSIMO, 20);
  auto d21 = decifra(con_fattore(c, "21"), "pw");
  ASSERT_FALSE(d21);
  EXPECT_TRUE(inizia_con(d21.errore(), "age_fattore_eccessivo")) << d21.errore();
  // The reader's own limit applies too.
  LettoreMemoria m(c);
  auto d2 = DecifratoreAge::apri(m, "pw", 3);
  ASSERT_FALSE(d2);
  EXPECT_TRUE(inizia_con(d2.errore(), "age_fattore_eccessivo")) << d2.errore();
  // And the writer never produces a file its reader refuses.
  ScrittoreMemoria s;
  imposta_fattore_lavoro_per_test(std::nullopt);
  EXPECT_FALSE(CifratoreAge::crea(s, "pw", LOG2_N_MASSIMO + 1));
}

TEST(Age, FattoreDegliArchivi) {
  const int f = fattore_lavoro_archivi();
  EXPECT_GE(f, LOG2_N_PREDEFINITO);
  EXPECT_LE(f, LOG2_N_MASSIMO);
  EXPECT_EQ(fattore_lavoro_archivi(), f);
  imposta_fattore_lavoro_per_test(5);
  EXPECT_EQ(fattore_lavoro_effettivo(18), 5);
  imposta_fattore_lavoro_per_test(std::nullopt);
  EXPECT_EQ(fattore_lavoro_effettivo(18), 18);
}

// However long one derivation took on a busy PC, an archive gets at least
// the reference's default; a quick PC goes above it while a derivation
// stays under a second and its memory within a quarter of what is free.
TEST(Age, FattoreDaMisura) {
  constexpr std::uint64_t GiB = 1ull << 30;
  const struct {
    std::optional<double> secondi;
    std::optional<std::uint64_t> memoria;
    int atteso;
  } casi[] = {
      {5.0, 64 * GiB, 18},         // very slow: 18, never less
      {0.05, 64 * GiB, 18},        // what a busy PC may measure
      {0.003, 64 * GiB, 19},       // 0.77 s at 18, so one step more
      {0.002, 64 * GiB, 19},       // 0.51 s at 18: 1.02 s at 19
      {0.0005, 64 * GiB, 20},      // quick, but no more than every reader opens
      {0.0005, 3 * GiB, 19},       // 1 GiB at 20 is more than a quarter of 3 GiB
      {0.0005, GiB, 18},           // so is 512 MiB of 1 GiB: still 18
      {0.0005, std::nullopt, 18},  // memory not known: no higher than the default
      {std::nullopt, 64 * GiB, 18},
      {0.0, 64 * GiB, 18},
  };
  for (const auto& c : casi)
    EXPECT_EQ(fattore_da_misura(c.secondi, c.memoria), c.atteso)
        << (c.secondi ? *c.secondi : -1) << " s, " << (c.memoria ? *c.memoria >> 20 : 0) << " MiB";
}

TEST(Age, PayloadDanneggiatoTroncatoOAllungato) {
  FattoreBasso f;
  const Byte chiaro = dati_di_prova(2 * 65536);
  const Byte c = cifra(chiaro, "pw");
  const std::size_t tutto_il_payload = 2 * (65536 + 16);
  const std::size_t inizio_payload = c.size() - tutto_il_payload;

  struct Caso {
    const char* nome;
    Byte file;
    std::size_t consegnati;  // plaintext bytes handed out before the error
  };
  Byte primo_guasto = c;
  primo_guasto[inizio_payload + 10] ^= 0x40;
  Byte secondo_guasto = c;
  secondo_guasto[c.size() - 5] ^= 0x01;
  Byte senza_ultimo(c.begin(), c.end() - (65536 + 16));
  Byte un_byte_in_meno(c.begin(), c.end() - 1);
  Byte con_coda = c;
  con_coda.push_back(0);
  const std::vector<Caso> casi = {
      {"primo blocco alterato", primo_guasto, 0},
      {"ultimo blocco alterato", secondo_guasto, 65536},
      {"troncato al confine di un blocco", senza_ultimo, 65536},
      {"troncato di un byte", un_byte_in_meno, 65536},
      {"dati in coda", con_coda, 2 * 65536},
  };
  for (const auto& caso : casi) {
    LettoreMemoria m(caso.file);
    auto d = DecifratoreAge::apri(m, "pw");
    ASSERT_TRUE(d) << caso.nome;
    std::string err;
    const Byte fuori = leggi_tutto(**d, &err);
    EXPECT_TRUE(inizia_con(err, "age_payload_corrotto")) << caso.nome << ": " << err;
    EXPECT_EQ(fuori.size(), caso.consegnati) << caso.nome;
    EXPECT_TRUE(std::equal(fuori.begin(), fuori.end(), chiaro.begin())) << caso.nome;
    // The error stays.
    std::uint8_t b[10];
    EXPECT_FALSE((*d)->leggi(b)) << caso.nome;
  }
}

// Rewrites the text of a file we wrote; `f` gets the header (up to and
// including the MAC line) and returns its replacement.
template <class F>
Byte cambia_intestazione(const Byte& c, F f) {
  std::string t(c.begin(), c.end());
  const std::size_t fine = t.find('\n', t.find("\n---")+1) + 1;
  const std::string h = f(t.substr(0, fine));
  Byte fuori(h.begin(), h.end());
  fuori.insert(fuori.end(), c.begin() + static_cast<std::ptrdiff_t>(fine), c.end());
  return fuori;
}

TEST(Age, IntestazioniMalformate) {
  FattoreBasso f;
  const Byte c = cifra(dati_di_prova(100), "pw");
  const auto sostituisci = [](std::string da, std::string a) {
    return [=](std::string h) {
      const std::size_t i = h.find(da);
      if (i != std::string::npos) h.replace(i, da.size(), a);
      return h;
    };
  };
  const auto mac_di = [](const std::string& h) { return h.substr(h.find("\n---") + 5, 43); };
  struct Caso {
    const char* nome;
    std::function<std::string(std::string)> cambia;
    const char* codice;
  };
  const std::vector<Caso> casi = {
      {"MAC di un'altra intestazione",
       [&](std::string h) {
         std::string m = mac_di(h);
         m[0] = m[0] == 'A' ? 'B' : 'A';
         return sostituisci(mac_di(h), m)(h);
       },
       "age_mac_errato"},
      {"MAC con il riempimento", [&](std::string h) { return sostituisci(mac_di(h), mac_di(h) + "=")(h); },
       "age_intestazione_non_valida"},
      {"MAC mancante", [&](std::string h) { return sostituisci(" " + mac_di(h), "")(h); }, "age_intestazione_non_valida"},
      {"righe con CR LF", sostituisci("v1\n", "v1\r\n"), "age_intestazione_non_valida"},
      {"versione diversa", sostituisci("/v1\n", "/v2\n"), "age_intestazione_non_valida"},
      {"nessuna voce", [](std::string h) { return h.substr(0, 22) + h.substr(h.find("---")); },
       "age_intestazione_non_valida"},
      {"riga di voce senza spazio", sostituisci("-> scrypt", "->scrypt"), "age_intestazione_non_valida"},
      {"argomento vuoto", sostituisci("-> scrypt ", "-> scrypt  "), "age_intestazione_non_valida"},
  };
  for (const auto& caso : casi) {
    const Byte file = cambia_intestazione(c, caso.cambia);
    ASSERT_NE(file, c) << caso.nome;
    auto d = decifra(file, "pw");
    ASSERT_FALSE(d) << caso.nome;
    EXPECT_TRUE(inizia_con(d.errore(), caso.codice)) << caso.nome << ": " << d.errore();
  }
  // The file ends inside the header.
  auto troncata = decifra(Byte(c.begin(), c.begin() + 40), "pw");
  ASSERT_FALSE(troncata);
  EXPECT_TRUE(inizia_con(troncata.errore(), "age_intestazione_non_valida")) << troncata.errore();
  // A body line of exactly 64 columns must be followed by another line.
  const std::string sessantaquattro(64, 'A');
  const std::string h = "age-encryption.org/v1\n-> X25519 abc\n" + sessantaquattro + "\n";
  LettoreMemoria m(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(h.data()), h.size()));
  auto d = DecifratoreAge::apri(m, "pw");
  ASSERT_FALSE(d);
  EXPECT_TRUE(inizia_con(d.errore(), "age_intestazione_non_valida")) << d.errore();
}

TEST(Age, Firma) {
  const std::string age = "age-encryption.org/v1\n";
  const std::string armato = "-----BEGIN AGE ENCRYPTED FILE-----\n";
  const auto b = [](const std::string& s) { return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_TRUE(inizia_come_age(b(age)));
  EXPECT_TRUE(inizia_come_age(b(age.substr(0, 21))));
  EXPECT_FALSE(inizia_come_age(b(age.substr(0, 20))));
  EXPECT_FALSE(inizia_come_age(b(armato)));
  EXPECT_FALSE(inizia_come_age({}));
}

// ------------------------------------------------------------ public vectors

struct Vettore {
  std::string nome;
  std::multimap<std::string, std::string> campi;
  Byte file;
  std::string campo(const std::string& k) const {
    auto it = campi.find(k);
    return it == campi.end() ? "" : it->second;
  }
};

Byte gonfia(const Byte& compresso) {
  Byte fuori;
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(compresso.data());
  z.avail_in = static_cast<uInt>(compresso.size());
  std::vector<std::uint8_t> buf(1 << 16);
  int r;
  do {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&z, Z_NO_FLUSH);
    EXPECT_TRUE(r == Z_OK || r == Z_STREAM_END) << r;
    fuori.insert(fuori.end(), buf.data(), z.next_out);
  } while (r == Z_OK);
  inflateEnd(&z);
  return fuori;
}

// The vectors the repository carries, under tests/dati.
const std::filesystem::path CARTELLA_VETTORI = std::filesystem::path(PARVEX_DATI_TEST) / "age-vectors";

// Every vector in the folder; a folder that cannot be read fails the test.
std::vector<Vettore> carica_vettori() {
  std::vector<Vettore> v;
  std::error_code ec;
  std::filesystem::directory_iterator it(CARTELLA_VETTORI, ec);
  EXPECT_FALSE(ec) << "cartella dei vettori illeggibile: " << CARTELLA_VETTORI.string() << ": " << ec.message();
  if (ec) return v;
  for (const auto& e : it) {
    const std::string nome = e.path().filename().string();
    if (nome == "README.md" || nome == "LICENSE" || !e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string tutto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Vettore x;
    x.nome = nome;
    std::size_t pos = 0;
    while (true) {
      const std::size_t fine = tutto.find('\n', pos);
      if (fine == std::string::npos) break;
      const std::string riga = tutto.substr(pos, fine - pos);
      pos = fine + 1;
      if (riga.empty()) break;
      const std::size_t dp = riga.find(": ");
      if (dp != std::string::npos) x.campi.emplace(riga.substr(0, dp), riga.substr(dp + 2));
    }
    x.file.assign(tutto.begin() + static_cast<std::ptrdiff_t>(pos), tutto.end());
    if (x.campo("compressed") == "zlib") x.file = gonfia(x.file);
    v.push_back(std::move(x));
  }
  std::sort(v.begin(), v.end(), [](const Vettore& a, const Vettore& b) { return a.nome < b.nome; });
  return v;
}

ChiaveFile chiave_da_esa(const std::string& h) {
  ChiaveFile k{};
  if (h.size() != 32) return k;  // a longer key cannot be this reader's: the case fails on its own
  for (std::size_t i = 0; i < 16; ++i) k[i] = static_cast<std::uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return k;
}

TEST(Age, VettoriPubblici) {
  const auto vettori = carica_vettori();
  // No vectors at all is a failure, never an empty pass.
  ASSERT_GE(vettori.size(), 30u) << "vettori mancanti in " << CARTELLA_VETTORI.string();
  for (const auto& v : vettori) {
    SCOPED_TRACE(v.nome);
    const std::string atteso = v.campo("expect");
    LettoreMemoria m(v.file);
    const auto t0 = std::chrono::steady_clock::now();
    auto d = v.campi.count("passphrase") ? DecifratoreAge::apri(m, v.campo("passphrase"))
                                         : DecifratoreAge::apri_con_chiave(m, chiave_da_esa(v.campo("file key")));
    std::string esito;
    Byte fuori;
    if (!d) {
      esito = d.errore();
    } else {
      fuori = leggi_tutto(**d, &esito);
    }
    if (atteso == "success") {
      EXPECT_EQ(esito, "");
      EXPECT_EQ(sha256_esa(fuori), v.campo("payload"));
    } else if (atteso == "payload failure") {
      ASSERT_TRUE(d) << d.errore();
      EXPECT_TRUE(inizia_con(esito, "age_payload_corrotto")) << esito;
      EXPECT_EQ(sha256_esa(fuori), v.campo("payload"));
    } else if (atteso == "header failure") {
      EXPECT_FALSE(d);
      EXPECT_TRUE(inizia_con(esito, "age_intestazione_non_valida") || inizia_con(esito, "age_fattore_eccessivo"))
          << esito;
    } else if (atteso == "HMAC failure") {
      EXPECT_FALSE(d);
      EXPECT_EQ(esito, "age_mac_errato");
    } else if (atteso == "no match") {
      EXPECT_FALSE(d);
      EXPECT_TRUE(inizia_con(esito, "age_nessuna_corrispondenza")) << esito;
    } else {
      ADD_FAILURE() << "esito atteso sconosciuto: " << atteso;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  }
}

}  // namespace
}  // namespace parvex::strati
