#include "strati/tar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvex::strati {
namespace {

using Byte = std::vector<std::uint8_t>;
using Blocco = std::array<std::uint8_t, 512>;

void metti(Blocco& b, std::size_t pos, std::string_view t) { std::memcpy(b.data() + pos, t.data(), t.size()); }

// Fills the checksum field the way the format defines it, independently of
// the code under test.
void metti_checksum(Blocco& b) {
  std::memset(b.data() + 148, ' ', 8);
  unsigned s = 0;
  for (auto c : b) s += c;
  char t[9];
  std::snprintf(t, sizeof t, "%07o", s);
  std::memcpy(b.data() + 148, t, 8);  // seven digits and the NUL
}

Blocco blocco_atteso(std::string_view nome, std::string_view dimensione, std::string_view mtime, char tipo,
                     bool uid_gid) {
  Blocco b{};
  metti(b, 0, nome);
  metti(b, 100, std::string_view("0000644\0", 8));
  if (uid_gid) {
    metti(b, 108, std::string_view("0000000\0", 8));
    metti(b, 116, std::string_view("0000000\0", 8));
  }
  metti(b, 124, dimensione);
  metti(b, 136, mtime);
  b[156] = static_cast<std::uint8_t>(tipo);
  metti(b, 257, std::string_view("ustar  \0", 8));
  metti_checksum(b);
  return b;
}

Byte archivio(const std::vector<std::pair<std::string, std::string>>& voci, std::uint64_t mtime = 1700000000) {
  ScrittoreMemoria mem;
  ScrittoreTar tar(mem);
  for (const auto& [nome, dati] : voci) {
    EXPECT_TRUE(tar.inizia_voce(nome, dati.size(), mtime).ok());
    EXPECT_TRUE(tar.scrivi_dati(std::span(reinterpret_cast<const std::uint8_t*>(dati.data()), dati.size())).ok());
    EXPECT_TRUE(tar.fine_voce().ok());
  }
  EXPECT_TRUE(tar.chiudi().ok());
  return mem.dati;
}

Blocco blocco(const Byte& a, std::size_t i) {
  Blocco b;
  std::memcpy(b.data(), a.data() + 512 * i, 512);
  return b;
}

TEST(Tar, IntestazioneDiUnaVocePiccolaByteAByte) {
  const Byte a = archivio({{"dati/app/a.txt", "ciao\n"}});
  ASSERT_EQ(512u * 4, a.size());  // header, one data block, two zero blocks
  EXPECT_EQ(blocco_atteso("dati/app/a.txt", std::string_view("00000000005\0", 12),
                          std::string_view("14524770400\0", 12), '0', false),
            blocco(a, 0));
  Blocco dati{};
  metti(dati, 0, "ciao\n");
  EXPECT_EQ(dati, blocco(a, 1));
  EXPECT_EQ(Blocco{}, blocco(a, 2));
  EXPECT_EQ(Blocco{}, blocco(a, 3));
}

TEST(Tar, NomiDi100E101Byte) {
  const std::string cento(100, 'n');
  const Byte a = archivio({{cento, ""}});
  ASSERT_EQ(512u * 3, a.size());
  EXPECT_EQ(0, std::memcmp(a.data(), cento.data(), 100));  // the field is full, no NUL
  EXPECT_EQ('0', a[100]);

  const std::string centouno(101, 'n');
  const Byte b = archivio({{centouno, ""}});
  ASSERT_EQ(512u * 5, b.size());  // long-name record, its data, header, end
  EXPECT_EQ(blocco_atteso("././@LongLink", std::string_view("00000000146\0", 12),
                          std::string_view("00000000000\0", 12), 'L', true),
            blocco(b, 0));
  Blocco nome{};
  metti(nome, 0, centouno);  // the name and its NUL, zero-padded
  EXPECT_EQ(nome, blocco(b, 1));
  EXPECT_EQ(0, std::memcmp(b.data() + 1024, centouno.data(), 100));
  EXPECT_EQ('0', b[1024 + 156]);
}

TEST(Tar, NomeLungoTagliatoDentroUnCarattereMultibyte) {
  // 99 ASCII bytes, then a two-byte character across the 100-byte edge.
  const std::string nome = std::string(99, 'a') + "\xC3\xA9" + "fine.txt";
  const Byte a = archivio({{nome, "x"}});
  const Blocco h = blocco(a, 2);
  EXPECT_EQ(std::string(99, 'a'), std::string(reinterpret_cast<const char*>(h.data()), 99));
  EXPECT_EQ(0, h[99]);
  // The reader gives back the whole name.
  LettoreMemoria lm(a);
  LettoreTar lt(lm);
  auto v = lt.prossima();
  ASSERT_TRUE(v.ok() && v->has_value()) << (v.ok() ? "" : v.errore());
  EXPECT_EQ(nome, (*v)->nome);
}

TEST(Tar, ConfineDegli8GiB) {
  const auto sotto = intestazione_tar("x", 8589934591ull, 0, '\0');
  EXPECT_EQ(std::string("77777777777", 12), std::string(reinterpret_cast<const char*>(sotto.data() + 124), 12));
  const auto sopra = intestazione_tar("x", 8589934592ull, 0, '\0');
  const std::uint8_t atteso[12] = {0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(sopra.data() + 124, atteso, 12));
  for (const auto& h : {sotto, sopra}) {
    Blocco b = h;
    metti_checksum(b);
    EXPECT_EQ(b, h);
  }
  // The reader takes both forms back.
  for (std::uint64_t n : {8589934591ull, 8589934592ull, 123456789012345ull}) {
    const auto h = intestazione_tar("grande", n, 5, '\0');
    LettoreMemoria lm(h);
    LettoreTar lt(lm);
    auto v = lt.prossima();
    ASSERT_TRUE(v.ok() && v->has_value());
    EXPECT_EQ(n, (*v)->dimensione);
  }
}

std::vector<VoceTar> leggi_tutto(const Byte& a, std::vector<std::string>* contenuti, std::string* errore) {
  LettoreMemoria lm(a);
  LettoreTar lt(lm);
  std::vector<VoceTar> voci;
  for (;;) {
    auto v = lt.prossima();
    if (!v) {
      *errore = v.errore();
      return voci;
    }
    if (!v->has_value()) return voci;
    voci.push_back(**v);
    if (contenuti) {
      std::string c;
      std::uint8_t buf[333];
      for (;;) {
        auto n = lt.leggi_dati(buf);
        if (!n) {
          *errore = n.errore();
          return voci;
        }
        if (*n == 0) break;
        c.append(reinterpret_cast<char*>(buf), *n);
      }
      contenuti->push_back(c);
    }
  }
}

TEST(Tar, AndataERitorno) {
  const std::vector<std::pair<std::string, std::string>> voci = {
      {"manifesto.json", "{}"},
      {"vuoto", ""},
      {"esatto512", std::string(512, 'e')},
      {"dati/\xC3\xA0\xC3\xA8/" + std::string(150, 'l') + ".bin", std::string(70000, '\x01')},
      {"ultimo", "z"},
  };
  const Byte a = archivio(voci, 42);
  std::vector<std::string> contenuti;
  std::string err;
  auto letti = leggi_tutto(a, &contenuti, &err);
  ASSERT_EQ("", err);
  ASSERT_EQ(voci.size(), letti.size());
  for (std::size_t i = 0; i < voci.size(); ++i) {
    EXPECT_EQ(voci[i].first, letti[i].nome);
    EXPECT_EQ(voci[i].second.size(), letti[i].dimensione);
    EXPECT_EQ(42u, letti[i].modificato);
    EXPECT_EQ('0', letti[i].tipo);
    EXPECT_EQ(voci[i].second, contenuti[i]);
  }
  // Entries whose data are never read are skipped.
  auto saltati = leggi_tutto(a, nullptr, &err);
  ASSERT_EQ("", err);
  EXPECT_EQ(voci.size(), saltati.size());
}

// Lends `dati` in pieces of the sizes given in turn (the last one again
// and again), each piece a copy of its own that lives as long as its custode.
class LettoreCheLoPresta final : public Lettore {
 public:
  LettoreCheLoPresta(const Byte& dati, std::vector<std::size_t> pezzi) : dati_(dati), pezzi_(std::move(pezzi)) {}
  Risultato<std::size_t> leggi(std::span<std::uint8_t>) override { return errore("prova", "leggi su un prestito"); }
  Risultato<std::optional<Prestito>> presta(std::size_t massimo) override {
    const std::size_t n = std::min({massimo, pezzi_[std::min(i_, pezzi_.size() - 1)], dati_.size() - pos_});
    ++i_;
    auto copia = std::make_shared<Byte>(dati_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                        dati_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return std::optional<Prestito>{Prestito{std::span<const std::uint8_t>(*copia), copia}};
  }

 private:
  const Byte& dati_;
  std::vector<std::size_t> pezzi_;
  std::size_t i_ = 0, pos_ = 0;
};

// Headers, extended records and data cut anywhere by a stream that lends:
// the same entries and contents, lent or copied, and a lent piece stays
// whole after the walk has gone on; a stream cut short fails as a plain one.
TEST(Tar, UnFlussoCheLoPrestaAPezziQualsiasi) {
  const std::vector<std::pair<std::string, std::string>> voci = {
      {"manifesto.json", "{}"},
      {std::string(300, 'n'), std::string(1500, 'd')},
      {"vuoto", ""},
      {"grande", std::string(70001, 'g')},
      {"ultimo", "z"},
  };
  const Byte a = archivio(voci, 42);
  const std::vector<std::vector<std::size_t>> tagli = {{1}, {7}, {511}, {513}, {100, 4099}, {a.size()}};
  for (const auto& t : tagli) {
    for (const bool tronco : {false, true}) {
      SCOPED_TRACE(testing::Message() << t[0] << (tronco ? " tronco" : ""));
      const Byte flusso = tronco ? Byte(a.begin(), a.begin() + 512 * 7 + 100) : a;
      LettoreCheLoPresta lp(flusso, t);
      LettoreTar lt(lp);
      std::vector<std::pair<std::span<const std::uint8_t>, std::shared_ptr<const void>>> tenuti;
      std::size_t i = 0;
      std::string err;
      for (;; ++i) {
        auto v = lt.prossima();
        if (!v) {
          err = v.errore();
          break;
        }
        if (!*v) break;
        ASSERT_LT(i, voci.size());
        EXPECT_EQ(voci[i].first, (*v)->nome);
        std::string c;
        for (bool lento = i % 2 == 0;; lento = !lento) {
          if (lento) {
            std::uint8_t buf[97];
            auto n = lt.leggi_dati(buf);
            if (!n) {
              err = n.errore();
              break;
            }
            if (*n == 0) break;
            c.append(reinterpret_cast<char*>(buf), *n);
          } else {
            auto p = lt.presta_dati(5000);
            if (!p) {
              err = p.errore();
              break;
            }
            ASSERT_TRUE(p->has_value());
            if ((*p)->dati.empty()) break;
            c.append(reinterpret_cast<const char*>((*p)->dati.data()), (*p)->dati.size());
            tenuti.emplace_back((*p)->dati, (*p)->custode);
          }
        }
        if (!err.empty()) break;
        EXPECT_EQ(voci[i].second, c);
      }
      if (tronco) {
        EXPECT_EQ(0u, err.rfind("tar_troncato", 0)) << err;
      } else {
        EXPECT_EQ("", err);
        EXPECT_EQ(voci.size(), i);
      }
      for (const auto& tenuto : tenuti) {
        const std::span<const std::uint8_t> d = tenuto.first;
        ASSERT_TRUE(tenuto.second);
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [&](std::uint8_t b) { return b == d.front(); }));
      }
    }
  }
}

TEST(Tar, LaFineEUnBloccoDiZeriOLaFineDelFlusso) {
  Byte a = archivio({{"a", "1"}, {"b", "2"}});
  std::string err;
  Byte senza_fine(a.begin(), a.end() - 1024);
  EXPECT_EQ(2u, leggi_tutto(senza_fine, nullptr, &err).size());
  EXPECT_EQ("", err);
  // What follows the first zero block is not read.
  Byte dopo = a;
  const Byte altra = archivio({{"c", "3"}});
  dopo.insert(dopo.end() - 512, altra.begin(), altra.end());
  EXPECT_EQ(2u, leggi_tutto(dopo, nullptr, &err).size());
}

TEST(Tar, ErroriDelLettore) {
  const Byte a = archivio({{"a", std::string(1000, 'a')}, {"b", "2"}});
  struct Caso {
    const char* nome;
    Byte flusso;
    bool con_dati;
    const char* prefisso;
  };
  Byte checksum = a;
  checksum[1536 + 3] ^= 1;  // inside the second header's name
  Byte utf8 = archivio({{"bad\xFF", "x"}});
  std::vector<Caso> casi = {
      {"checksum", checksum, false, "voce_illeggibile: tar_intestazione_corrotta"},
      {"intestazione tronca", Byte(a.begin(), a.begin() + 1536 + 100), false, "voce_illeggibile: tar_troncato"},
      {"dati tronchi saltati", Byte(a.begin(), a.begin() + 900), false, "voce_illeggibile: tar_troncato"},
      {"dati tronchi letti", Byte(a.begin(), a.begin() + 900), true, "tar_troncato"},
      {"nome non UTF-8", utf8, false, "percorso_illeggibile: "},
  };
  // A long-name record with nothing after it.
  const Byte lungo = archivio({{std::string(200, 'x'), ""}});
  casi.push_back({"nome lungo orfano", Byte(lungo.begin(), lungo.begin() + 1024), false,
                  "voce_illeggibile: tar_troncato"});
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> contenuti;
    std::string err;
    leggi_tutto(c.flusso, c.con_dati ? &contenuti : nullptr, &err);
    EXPECT_EQ(0u, err.rfind(c.prefisso, 0)) << err;
  }
}

Byte record_pax(const std::vector<std::pair<std::string, std::string>>& chiavi) {
  std::string t;
  for (const auto& [k, v] : chiavi) {
    const std::string corpo = " " + k + "=" + v + "\n";
    std::size_t n = corpo.size() + 1;
    while (std::to_string(n).size() + corpo.size() != n) ++n;
    t += std::to_string(n) + corpo;
  }
  return Byte(t.begin(), t.end());
}

void aggiungi(Byte& a, const Blocco& h, const Byte& dati) {
  a.insert(a.end(), h.begin(), h.end());
  a.insert(a.end(), dati.begin(), dati.end());
  a.resize((a.size() + 511) / 512 * 512, 0);
}

// The octal size and time fields as writers spell them, and what is not
// a number refused, whatever byte of the field it stands in.
TEST(Tar, CampiNumericiOttali) {
  struct Caso {
    const char* nome;
    std::string dimensione, mtime;
    std::optional<std::uint64_t> attesa;  // nullopt: refused
    std::uint64_t modificato;
  };
  const std::string ora("14524770400", 11);  // 1700000000
  const std::vector<Caso> casi = {
      {"cifre e NUL", std::string("00000001750\0", 12), ora + '\0', 1000, 1700000000},
      {"cifre e blank", "00000001750 ", ora + ' ', 1000, 1700000000},
      {"blank davanti", std::string("   1750\0\0\0\0\0", 12), std::string("  1\0        ", 12), 1000, 1},
      {"dodici cifre", "000000001750", "014524770400", 1000, 1700000000},
      {"cifra 8", std::string("00000001758\0", 12), ora + '\0', std::nullopt, 0},
      {"sotto lo zero", std::string("0000000/750\0", 12), ora + '\0', std::nullopt, 0},
      {"lettera", std::string("0000000a750\0", 12), ora + '\0', std::nullopt, 0},
      {"NUL in mezzo", std::string("0000\0" "001750\0", 12), ora + '\0', std::nullopt, 0},
      {"ultimo non NUL", "00000001750\x01", ora + '\0', std::nullopt, 0},
      {"prima cifra", std::string("90000001750\0", 12), ora + '\0', std::nullopt, 0},
      {"data non ottale", std::string("00000001750\0", 12), std::string("1452477040:\0", 12), std::nullopt, 0},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    Byte a;
    aggiungi(a, blocco_atteso("f", c.dimensione, c.mtime, '0', true), Byte(c.attesa.value_or(0), 'x'));
    a.resize(a.size() + 1024, 0);
    std::string err;
    const auto voci = leggi_tutto(a, nullptr, &err);
    if (!c.attesa) {
      EXPECT_TRUE(voci.empty());
      EXPECT_EQ(0u, err.rfind("voce_illeggibile: tar_intestazione_corrotta: ", 0)) << err;
      continue;
    }
    ASSERT_EQ(voci.size(), 1u) << err;
    EXPECT_EQ(voci[0].dimensione, *c.attesa);
    EXPECT_EQ(voci[0].modificato, c.modificato);
  }
}

TEST(Tar, IntestazioniEsteseEPrefissoUstar) {
  Byte a;
  const Byte globale = record_pax({{"comment", "ignorato"}, {"path", "non/questo"}});
  aggiungi(a, intestazione_tar("pax_global_header", globale.size(), 0, 'g'), globale);
  const Byte pax = record_pax({{"path", "lungo/\xE2\x82\xAC/" + std::string(120, 'p')},
                               {"mtime", "1700000000.123456"}, {"size", "3"}});
  aggiungi(a, intestazione_tar("PaxHeaders/x", pax.size(), 0, 'x'), pax);
  aggiungi(a, intestazione_tar("troncato", 0, 1, '0'), Byte{'a', 'b', 'c'});
  // POSIX ustar: the start of the path sits in the prefix field.
  Blocco us = intestazione_tar("nome.txt", 2, 7, '0');
  metti(us, 257, std::string_view("ustar\00000", 8));
  metti(us, 345, "cartella/sotto");
  metti_checksum(us);
  aggiungi(a, us, Byte{'h', 'i'});
  const Byte link = record_pax({{"linkpath", "destinazione"}});
  aggiungi(a, intestazione_tar("PaxHeaders/l", link.size(), 0, 'x'), link);
  aggiungi(a, intestazione_tar("collegamento", 0, 0, '2'), {});
  a.resize(a.size() + 1024, 0);

  std::vector<std::string> contenuti;
  std::string err;
  auto v = leggi_tutto(a, &contenuti, &err);
  ASSERT_EQ("", err);
  ASSERT_EQ(3u, v.size());
  EXPECT_EQ("lungo/\xE2\x82\xAC/" + std::string(120, 'p'), v[0].nome);
  EXPECT_EQ(1700000000u, v[0].modificato);
  EXPECT_EQ("abc", contenuti[0]);
  EXPECT_EQ("cartella/sotto/nome.txt", v[1].nome);
  EXPECT_EQ("hi", contenuti[1]);
  EXPECT_EQ('2', v[2].tipo);
  EXPECT_EQ("destinazione", v[2].collegamento);
}

TEST(Tar, UsoErratoDelloScrittore) {
  ScrittoreMemoria mem;
  ScrittoreTar tar(mem);
  EXPECT_FALSE(tar.inizia_voce("", 0, 0).ok());
  EXPECT_FALSE(tar.scrivi_dati(Byte{1}).ok());
  ASSERT_TRUE(tar.inizia_voce("a", 2, 0).ok());
  EXPECT_FALSE(tar.inizia_voce("b", 0, 0).ok());
  EXPECT_FALSE(tar.scrivi_dati(Byte{1, 2, 3}).ok());
  ASSERT_TRUE(tar.scrivi_dati(Byte{1}).ok());
  EXPECT_FALSE(tar.fine_voce().ok());
  EXPECT_FALSE(tar.chiudi().ok());
  ASSERT_TRUE(tar.scrivi_dati(Byte{2}).ok());
  EXPECT_TRUE(tar.fine_voce().ok());
  EXPECT_TRUE(tar.chiudi().ok());
  EXPECT_EQ(512u * 4, mem.dati.size());
}

// An entry framed outside the writer (its headers, its data, zeros to a
// whole block) into a buffer that held other bytes before is exactly what
// the writer gives for it: names cut at 100 bytes, inside a character of
// two bytes, long-name records of one block and more; sizes and times at
// the block's and the octal field's edges.
TEST(Tar, VociIncorniciateComeDalloScrittore) {
  std::vector<std::string> nomi;
  for (std::size_t n : {1u, 99u, 100u, 101u, 155u, 511u, 512u, 600u, 1100u}) {
    std::string nome;
    for (std::size_t i = 0; i < n; ++i) nome += static_cast<char>('a' + i % 26);
    nomi.push_back(nome);
  }
  nomi.push_back(std::string(99, 'u') + "\xc3\xa8" + "fine");  // a character over byte 100
  nomi.push_back(std::string(98, 'u') + "\xc3\xa8" + "fine");  // a character ending at byte 100
  const std::uint64_t dimensioni[] = {0, 1, 511, 512, 513, 70000};
  const std::uint64_t tempi[] = {0, 1700000000, MASSIMO_OTTALE_TAR, MASSIMO_OTTALE_TAR + 1};
  for (const auto& nome : nomi)
    for (std::uint64_t dimensione : dimensioni)
      for (std::uint64_t tempo : tempi) {
        SCOPED_TRACE(std::to_string(nome.size()) + " byte di nome, " + std::to_string(dimensione) + " di dati, " +
                     std::to_string(tempo));
        Byte dati(dimensione);
        for (std::size_t i = 0; i < dati.size(); ++i) dati[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ScrittoreMemoria atteso;
        {
          ScrittoreTar tar(atteso);
          ASSERT_TRUE(tar.inizia_voce(nome, dimensione, tempo).ok());
          ASSERT_TRUE(tar.scrivi_dati(dati).ok());
          ASSERT_TRUE(tar.fine_voce().ok());
        }
        const std::size_t intestazioni = byte_intestazioni_file(nome.size());
        Byte voce(intestazioni + byte_dati_tar(dimensione), 0xA5);
        scrivi_intestazioni_file(voce.data(), nome, dimensione, tempo);
        std::copy(dati.begin(), dati.end(), voce.begin() + static_cast<std::ptrdiff_t>(intestazioni));
        std::fill(voce.begin() + static_cast<std::ptrdiff_t>(intestazioni + dimensione), voce.end(), 0);
        ScrittoreMemoria incorniciato;
        ScrittoreTar tar(incorniciato);
        ASSERT_TRUE(tar.presta_voci(voce, nullptr).ok());
        ASSERT_EQ(incorniciato.dati, atteso.dati);
      }
}

// Framed entries go between entries only, and in whole blocks.
TEST(Tar, VociIncorniciateSoloTraLeVoci) {
  ScrittoreMemoria mem;
  ScrittoreTar tar(mem);
  const Byte voce(1024, 0);
  EXPECT_FALSE(tar.presta_voci(Byte(1000, 0), nullptr).ok());
  ASSERT_TRUE(tar.inizia_voce("a", 1, 0).ok());
  auto r = tar.presta_voci(voce, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.codice_errore(), "tar_uso_errato");
  ASSERT_TRUE(tar.scrivi_dati(Byte{1}).ok());
  ASSERT_TRUE(tar.fine_voce().ok());
  EXPECT_TRUE(tar.presta_voci(voce, nullptr).ok());
  ASSERT_TRUE(tar.chiudi().ok());
  EXPECT_FALSE(tar.presta_voci(voce, nullptr).ok());
  EXPECT_EQ(mem.dati.size(), 1024u + 1024 + 1024);
}

}  // namespace
}  // namespace parvex::strati

namespace parvex::strati {
namespace {

// A base-256 size field holding `valore` (the 11 bytes after the marker).
Blocco con_dimensione_base256(Blocco h, std::uint64_t valore) {
  h[124] = 0x80;
  h[125] = h[126] = h[127] = 0;
  for (int i = 0; i < 8; ++i) h[128 + i] = static_cast<std::uint8_t>(valore >> (56 - 8 * i));
  metti_checksum(h);
  return h;
}

// Sizes no stream can hold are refused at their header: the largest of 64
// bits once wrapped with its padding to nothing and had the entry's data,
// a header hidden there, read as the next entry. Beyond what the caller says
// the stream can carry is refused the same way; within it the entry reads.
TEST(Tar, DimensioniOltreIlFlussoRifiutate) {
  const Byte nascosta = archivio({{"nascosta", "x"}});
  const Blocco h = blocco_atteso("esterna", "00000000000", "00000000000", '0', true);
  const struct {
    std::uint64_t dimensione;
    std::uint64_t capienza;
    bool rifiutata;
  } casi[] = {
      {~std::uint64_t{0}, DIMENSIONE_MASSIMA_VOCE_TAR, true},
      {~std::uint64_t{0} - 511, DIMENSIONE_MASSIMA_VOCE_TAR, true},
      {std::uint64_t{1} << 63, DIMENSIONE_MASSIMA_VOCE_TAR, true},
      {DIMENSIONE_MASSIMA_VOCE_TAR + 1, ~std::uint64_t{0}, true},
      {4096, 4095, true},
      {1024, 4096, false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.dimensione);
    Byte a;
    aggiungi(a, con_dimensione_base256(h, c.dimensione), nascosta);
    LettoreMemoria lm(a);
    LettoreTar lt(lm, c.capienza);
    auto v = lt.prossima();
    if (c.rifiutata) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.errore(), "voce_illeggibile: tar_intestazione_corrotta: dimensione oltre il flusso");
      EXPECT_FALSE(lt.prossima().ok()) << "no entry after the refusal";
    } else {
      ASSERT_TRUE(v.ok()) << v.errore();
      EXPECT_EQ((*v)->nome, "esterna");
      auto dopo = lt.prossima();
      EXPECT_TRUE(!dopo.ok() || !dopo->has_value() || (*dopo)->nome != "nascosta");
    }
  }
}

}  // namespace
}  // namespace parvex::strati

namespace parvex::strati {
namespace {

// Whether a lone header with this checksum field is read (one entry) or
// refused as corrupt.
std::string esito_intestazione(const Blocco& h) {
  Byte a;
  aggiungi(a, h, {});
  a.resize(a.size() + 1024, 0);
  std::string err;
  const auto voci = leggi_tutto(a, nullptr, &err);
  if (voci.size() == 1 && err.empty()) return "letta";
  return err;
}

// The checksum as writers make it: bytes summed unsigned, or signed as some
// old writers did, the field itself counted as eight blanks, in either of
// the field's spellings. A sum off by one either way is refused, whichever
// byte of the block made the difference.
TEST(Tar, ChecksumSenzaEConSegno) {
  // A block with bytes from 0x80 up in every part of it: the name, the link
  // name, the prefix field and the padding at its end.
  Blocco base = blocco_atteso("n\xC3\xA8\xE2\x82\xAC/\xF0\x9F\x98\x80.txt", "00000000000", "14524770400", '0', true);
  metti(base, 157, "\xC3\xA9");
  base[345] = 0xFF;
  base[511] = 0x80;
  unsigned senza = 0;
  int con = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    const std::uint8_t b = (i >= 148 && i < 156) ? ' ' : base[i];
    senza += b;
    con += static_cast<signed char>(b);
  }
  ASSERT_NE(senza, static_cast<unsigned>(con));
  const auto con_campo = [&](std::string campo) {
    Blocco h = base;
    campo.resize(8, '\0');
    metti(h, 148, campo);
    return h;
  };
  const auto ottale = [](unsigned v, const char* forma) {
    char t[16] = {};
    std::snprintf(t, sizeof t, forma, v);
    return std::string(t);
  };
  const struct {
    const char* nome;
    Blocco h;
    bool letta;
  } casi[] = {
      {"senza segno", con_campo(ottale(senza, "%07o")), true},
      {"con segno", con_campo(ottale(static_cast<unsigned>(con), "%07o")), true},
      {"sei cifre, NUL e blank", con_campo(ottale(senza, "%06o") + '\0' + ' '), true},
      {"senza segno piu uno", con_campo(ottale(senza + 1, "%07o")), false},
      {"senza segno meno uno", con_campo(ottale(senza - 1, "%07o")), false},
      {"con segno piu uno", con_campo(ottale(static_cast<unsigned>(con) + 1, "%07o")), false},
      {"con segno meno 256", con_campo(ottale(static_cast<unsigned>(con) - 256, "%07o")), false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    if (c.letta) EXPECT_EQ("letta", esito_intestazione(c.h));
    else EXPECT_EQ("voce_illeggibile: tar_intestazione_corrotta: checksum errato", esito_intestazione(c.h));
  }
  // One byte changed anywhere outside the field: the sum no longer matches.
  const Blocco giusta = con_campo(ottale(senza, "%07o"));
  for (std::size_t i = 0; i < 512; ++i) {
    if (i >= 148 && i < 156) continue;
    SCOPED_TRACE(i);
    Blocco h = giusta;
    h[i] = static_cast<std::uint8_t>(h[i] + 1);
    EXPECT_EQ("voce_illeggibile: tar_intestazione_corrotta: checksum errato", esito_intestazione(h));
  }
}

// Every digit of an octal field counts at its own place, and a byte that is
// no digit is refused at every place of the field; a field spelt otherwise
// (blanks before the digits, digits ended early) still reads.
TEST(Tar, OgniCifraOttaleAlSuoPosto) {
  const auto letto = [](const std::string& mtime) -> std::optional<std::uint64_t> {
    Byte a;
    aggiungi(a, blocco_atteso("f", "00000000000", mtime, '0', true), {});
    a.resize(a.size() + 1024, 0);
    std::string err;
    const auto voci = leggi_tutto(a, nullptr, &err);
    if (voci.size() != 1) {
      EXPECT_EQ(0u, err.rfind("voce_illeggibile: tar_intestazione_corrotta: ", 0)) << err;
      return std::nullopt;
    }
    return voci[0].modificato;
  };
  for (const std::string cifre : {"01234567012", "76543210765", "77777777777", "00000000001", "10000000000"}) {
    SCOPED_TRACE(cifre);
    EXPECT_EQ(std::stoull(cifre, nullptr, 8), letto(cifre + '\0'));
    EXPECT_EQ(std::stoull(cifre, nullptr, 8), letto(cifre + ' '));
  }
  EXPECT_EQ(0123u, letto(std::string("   123\0\0\0\0\0\0", 12)));
  EXPECT_EQ(0123u, letto(std::string("123 \0       ", 12)));
  for (std::size_t i = 0; i < 11; ++i)
    for (const char c : {'8', '9', '/', ':', 'a', '\x80', '\xB0', '\xF0'}) {
      // A first byte from 0x80 up is the base-256 form.
      if (i == 0 && static_cast<unsigned char>(c) >= 0x80) continue;
      SCOPED_TRACE(std::to_string(i) + " " + std::to_string(static_cast<unsigned char>(c)));
      std::string campo = std::string("01234567012") + '\0';
      campo[i] = c;
      EXPECT_EQ(std::nullopt, letto(campo));
    }
}

// A walk into one record, used again for every entry, gives each entry as a
// fresh record would: nothing of an entry before (a long name, a link, an
// extended header's values) stays in the next.
TEST(Tar, UnaVoceUsataDiNuovoComeNuova) {
  Byte a;
  const Byte pax = record_pax({{"path", "pax/" + std::string(150, 'p')}, {"linkpath", "dest/pax"}, {"mtime", "5"}});
  aggiungi(a, intestazione_tar("PaxHeaders/x", pax.size(), 0, 'x'), pax);
  aggiungi(a, intestazione_tar("con_pax", 0, 9, '2'), {});
  aggiungi(a, intestazione_tar("semplice", 3, 7, '0'), Byte{'a', 'b', 'c'});
  Blocco link = intestazione_tar("collegamento", 0, 8, '1');
  metti(link, 157, "bersaglio");
  metti_checksum(link);
  aggiungi(a, link, {});
  aggiungi(a, intestazione_tar("dopo_link", 0, 6, '0'), {});
  Blocco us = intestazione_tar("nome.txt", 0, 4, '0');
  metti(us, 257, std::string_view("ustar\00000", 8));
  metti(us, 345, "prefisso");
  metti_checksum(us);
  aggiungi(a, us, {});
  aggiungi(a, intestazione_tar("c", 0, 3, '5'), {});
  ScrittoreMemoria mem;
  {
    ScrittoreTar tar(mem);
    ASSERT_TRUE(tar.inizia_voce(std::string(300, 'L'), 1, 2).ok());
    ASSERT_TRUE(tar.scrivi_dati(Byte{'z'}).ok());
    ASSERT_TRUE(tar.fine_voce().ok());
    ASSERT_TRUE(tar.inizia_voce("corto", 0, 1).ok());
    ASSERT_TRUE(tar.fine_voce().ok());
    ASSERT_TRUE(tar.chiudi().ok());
  }
  a.insert(a.end(), mem.dati.begin(), mem.dati.end());

  std::string err;
  const auto attese = leggi_tutto(a, nullptr, &err);
  ASSERT_EQ("", err);
  ASSERT_EQ(8u, attese.size());
  EXPECT_EQ("dest/pax", attese[0].collegamento);
  EXPECT_EQ("", attese[1].collegamento);
  EXPECT_EQ("bersaglio", attese[2].collegamento);
  EXPECT_EQ("prefisso/nome.txt", attese[4].nome);
  EXPECT_EQ("corto", attese[7].nome);

  LettoreMemoria lm(a);
  LettoreTar lt(lm);
  VoceTar v;
  for (const auto& attesa : attese) {
    SCOPED_TRACE(attesa.nome);
    auto r = lt.prossima(v);
    ASSERT_TRUE(r.ok()) << r.errore();
    ASSERT_TRUE(*r);
    EXPECT_EQ(attesa.nome, v.nome);
    EXPECT_EQ(attesa.collegamento, v.collegamento);
    EXPECT_EQ(attesa.dimensione, v.dimensione);
    EXPECT_EQ(attesa.modificato, v.modificato);
    EXPECT_EQ(attesa.tipo, v.tipo);
  }
  auto fine = lt.prossima(v);
  ASSERT_TRUE(fine.ok());
  EXPECT_FALSE(*fine);
}

}  // namespace
}  // namespace parvex::strati
