#include "strati/lettura_anticipata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <new>
#include <optional>
#include <random>

#include "piattaforma/piattaforma.h"
#include "strati/flusso.h"
#include "strati/tar.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::strati {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Every file comes whole and in order, whatever the threads and the bound;
// a file larger than the bound gets through too.
TEST(LetturaAnticipata, FileInteriENellOrdine) {
  test::CartellaTemporanea t;
  const std::size_t mib = 1 << 20;
  std::vector<std::size_t> misure = {0, 1, mib - 1, mib, mib + 1, 5 * mib + 7, 3};
  for (int i = 0; i < 300; ++i) misure.push_back(static_cast<std::size_t>(i * 37 % 5000));
  std::vector<std::string> contenuti;
  std::vector<fs::path> percorsi;
  std::mt19937 g(3);
  for (std::size_t i = 0; i < misure.size(); ++i) {
    std::string c(misure[i], '\0');
    for (auto& ch : c) ch = static_cast<char>(g());
    percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
    ASSERT_TRUE(pf::scrivi_file_atomico(percorsi.back(), c).ok());
    contenuti.push_back(std::move(c));
  }
  percorsi.push_back(t.percorso() / "manca");
  std::vector<LetturaAnticipata::File> file;
  for (std::size_t i = 0; i < percorsi.size(); ++i) file.push_back({&percorsi[i], i < misure.size() ? misure[i] : 10});
  const struct {
    unsigned thread;
    std::size_t limite;
  } casi[] = {{1, 1 << 20}, {4, 1 << 20}, {8, 64 << 20}};
  for (const auto& caso : casi) {
    SCOPED_TRACE("thread " + std::to_string(caso.thread) + ", limite " + std::to_string(caso.limite));
    LetturaAnticipata l(file, caso.thread, caso.limite);
    for (std::size_t i = 0; i < contenuti.size(); ++i) {
      std::string letto;
      for (;;) {
        auto p = l.prossimo(i);
        ASSERT_TRUE(p.aperto);
        ASSERT_FALSE(p.corto);
        letto.append(reinterpret_cast<const char*>(p.dati.data()), p.dati.size());
        if (p.fine) break;
      }
      ASSERT_EQ(letto, contenuti[i]) << i;
    }
    auto p = l.prossimo(contenuti.size());
    EXPECT_FALSE(p.aperto);
    EXPECT_TRUE(p.fine);
  }
}

// Stopping half-way (the output failed) ends the readers without waiting for
// the files nobody takes.
TEST(LetturaAnticipata, FermataAMetaStrada) {
  test::CartellaTemporanea t;
  std::vector<fs::path> percorsi;
  for (int i = 0; i < 20; ++i) {
    percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
    ASSERT_TRUE(pf::scrivi_file_atomico(percorsi.back(), std::string(3 << 20, 'x')).ok());
  }
  std::vector<LetturaAnticipata::File> file;
  for (const auto& p : percorsi) file.push_back({&p, 3 << 20});
  LetturaAnticipata l(file, 4, 1 << 20);
  auto p = l.prossimo(0);
  EXPECT_EQ(p.dati.size(), 1u << 20);
}

// A piece whose holder is kept keeps its bytes while the files after it are
// read, through buffers that a small bound makes come round again.
TEST(LetturaAnticipata, IlPezzoTrattenutoRestaIntatto) {
  test::CartellaTemporanea t;
  std::vector<std::string> contenuti;
  std::vector<fs::path> percorsi;
  std::mt19937 g(5);
  for (int i = 0; i < 200; ++i) {
    std::string c(i % 10 == 0 ? (3u << 20) + 5 : 4096u + static_cast<unsigned>(i) * 97, '\0');
    for (auto& ch : c) ch = static_cast<char>(g());
    percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
    ASSERT_TRUE(pf::scrivi_file_atomico(percorsi.back(), c).ok());
    contenuti.push_back(std::move(c));
  }
  std::vector<LetturaAnticipata::File> file;
  for (std::size_t i = 0; i < percorsi.size(); ++i) file.push_back({&percorsi[i], contenuti[i].size()});
  for (unsigned thread : {1u, 4u}) {
    SCOPED_TRACE("thread " + std::to_string(thread));
    LetturaAnticipata l(file, thread, 1 << 20);
    struct Tenuto {
      std::size_t file;
      std::size_t da;
      std::span<const std::uint8_t> dati;
      std::shared_ptr<const void> custode;
    };
    std::vector<Tenuto> tenuti;
    for (std::size_t i = 0; i < contenuti.size(); ++i) {
      std::size_t da = 0;
      for (;;) {
        auto p = l.prossimo(i);
        ASSERT_TRUE(p.aperto);
        ASSERT_TRUE(p.custode);
        // One piece in three held to the end, the others let go at once.
        if ((i + da) % 3 == 0) tenuti.push_back({i, da, p.dati, p.custode});
        da += p.dati.size();
        if (p.fine) break;
      }
      ASSERT_EQ(da, contenuti[i].size());
    }
    for (const auto& k : tenuti) {
      ASSERT_TRUE(std::equal(k.dati.begin(), k.dati.end(),
                             reinterpret_cast<const std::uint8_t*>(contenuti[k.file].data()) + k.da))
          << k.file << " da " << k.da;
    }
  }
}

// Files framed whole by the readers: each framed piece is the tar writer's
// own bytes for its files (headers, data, zeros to the block and after a
// file that ended early), a file held in memory is copied from there, one
// that does not open leaves nothing, and the files not framed (too large,
// or without headers) come piece by piece as before; buffers that a small
// bound makes come round again hold none of the bytes of before.
TEST(LetturaAnticipata, VociIncorniciate) {
  test::CartellaTemporanea t;
  const std::size_t mib = 1 << 20;
  std::vector<std::size_t> misure = {0, 1, 511, 512, 513, mib - 1024, mib - 512, mib - 511, 3 * mib + 5};
  for (int i = 0; i < 2500; ++i) misure.push_back(static_cast<std::size_t>(i * 389 % 6000));
  std::vector<std::string> contenuti, nomi;
  std::vector<fs::path> percorsi;
  std::vector<LetturaAnticipata::File> file;
  std::mt19937 g(9);
  for (std::size_t i = 0; i < misure.size(); ++i) {
    std::string c(misure[i], '\0');
    for (auto& ch : c) ch = static_cast<char>(g() | 1);
    percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
    nomi.push_back(i % 100 == 7 ? std::string(150 + i % 400, 'n') + std::to_string(i) : "f" + std::to_string(i));
    contenuti.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < misure.size(); ++i) {
    LetturaAnticipata::File f{&percorsi[i], misure[i]};
    if (i % 13 != 5) f.cornice = static_cast<std::uint32_t>(byte_intestazioni_file(nomi[i].size()));
    if (i % 5 == 2) {
      // In memory, and a third of those shorter than listed.
      f.tenuto = true;
      f.letti = static_cast<std::uint32_t>(i % 3 == 0 ? misure[i] / 2 : misure[i]);
      f.in_memoria = reinterpret_cast<const std::uint8_t*>(contenuti[i].data());
    } else if (i % 17 != 3) {
      ASSERT_TRUE(pf::scrivi_file_atomico(percorsi[i], contenuti[i]).ok());
    }
    file.push_back(f);
  }
  // What each file gives, and the tar writer's bytes for them all.
  auto letti = [&](std::size_t i) -> std::optional<std::string> {
    if (file[i].tenuto) return contenuti[i].substr(0, file[i].letti);
    if (i % 17 == 3) return std::nullopt;
    return contenuti[i];
  };
  ScrittoreMemoria atteso;
  {
    ScrittoreTar tar(atteso);
    for (std::size_t i = 0; i < file.size(); ++i) {
      const auto l = letti(i);
      if (!l) continue;
      std::string d = *l;
      d.resize(misure[i], '\0');
      ASSERT_TRUE(tar.inizia_voce(nomi[i], d.size(), 1700000000 + i).ok());
      ASSERT_TRUE(tar.scrivi_dati(d.data(), d.size()).ok());
      ASSERT_TRUE(tar.fine_voce().ok());
    }
  }
  LetturaAnticipata::FabbricaIncornicia incornicia = [&] {
    return [&](std::size_t i, std::uint8_t* dove) {
      scrivi_intestazioni_file(dove, nomi[i], misure[i], 1700000000 + i);
    };
  };
  for (unsigned thread : {1u, 4u}) {
    SCOPED_TRACE("thread " + std::to_string(thread));
    LetturaAnticipata l(file, thread, mib, {}, false, incornicia);
    ScrittoreMemoria uscita;
    ScrittoreTar tar(uscita);
    std::size_t incorniciati = 0;
    for (std::size_t i = 0; i < file.size();) {
      auto p = l.prossimo(i);
      if (p.incorniciati > 0) {
        ASSERT_TRUE(tar.presta_voci(p.dati, p.custode).ok());
        for (std::size_t j = i; j < i + p.incorniciati; ++j) {
          ASSERT_NE(file[j].cornice, 0u) << j;
          const auto e = l.incorniciato(j);
          const auto atteso_j = letti(j);
          ASSERT_EQ(e.aperto, atteso_j.has_value()) << j;
          if (!atteso_j) continue;
          EXPECT_EQ(e.letti, atteso_j->size()) << j;
          EXPECT_EQ(e.corto, atteso_j->size() < misure[j]) << j;
        }
        incorniciati += p.incorniciati;
        i += p.incorniciati;
        continue;
      }
      // Not framed: piece by piece, zeros after an early end.
      if (!p.aperto) {
        ASSERT_FALSE(letti(i).has_value()) << i;
        ++i;
        continue;
      }
      ASSERT_TRUE(file[i].cornice == 0 || misure[i] > mib - 512) << i;
      ASSERT_TRUE(tar.inizia_voce(nomi[i], misure[i], 1700000000 + i).ok());
      std::size_t n = 0;
      for (;;) {
        ASSERT_TRUE(tar.presta_dati(p.dati, p.custode).ok());
        n += p.dati.size();
        if (p.fine) break;
        p = l.prossimo(i);
      }
      const std::string zeri(misure[i] - n, '\0');
      ASSERT_TRUE(tar.scrivi_dati(zeri.data(), zeri.size()).ok());
      ASSERT_TRUE(tar.fine_voce().ok());
      ++i;
    }
    EXPECT_GT(incorniciati, file.size() / 2);
    ASSERT_EQ(uscita.dati.size(), atteso.dati.size());
    EXPECT_TRUE(uscita.dati == atteso.dati);
  }
}

// A reader that fails while framing (memory exhausted, say) has its
// failure thrown to the consumer, whose next file is one it did not give.
TEST(LetturaAnticipata, IncorniciaCheFallisce) {
  test::CartellaTemporanea t;
  std::vector<fs::path> percorsi;
  std::vector<LetturaAnticipata::File> file;
  for (int i = 0; i < 3000; ++i) percorsi.push_back(t.percorso() / ("f" + std::to_string(i)));
  for (int i = 0; i < 3000; ++i) {
    LetturaAnticipata::File f{&percorsi[i], 10};
    f.cornice = 512;
    f.tenuto = true;
    f.letti = 2;
    f.in_memoria = reinterpret_cast<const std::uint8_t*>("ab");
    file.push_back(f);
  }
  LetturaAnticipata l(file, 4, 1 << 20, {}, false, [] {
    return [](std::size_t i, std::uint8_t* dove) {
      if (i == 2100) throw std::bad_alloc();
      std::memset(dove, 1, 512);
    };
  });
  std::size_t i = 0;
  EXPECT_THROW(
      {
        while (i < file.size()) {
          auto p = l.prossimo(i);
          ASSERT_GT(p.incorniciati, 0u);
          i += p.incorniciati;
        }
      },
      std::bad_alloc);
  EXPECT_LE(i, 2100u);
}

}  // namespace
}  // namespace parvex::strati
