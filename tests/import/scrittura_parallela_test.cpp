#include "import/scrittura_parallela.h"

#include <gtest/gtest.h>

#include <map>

#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/guasti.h"

namespace parvex::import {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

std::vector<std::string> nomi_in(const fs::path& cartella) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(cartella)) n.push_back(pf::testo_percorso(e.path().filename()));
  std::sort(n.begin(), n.end());
  return n;
}

// The file's folder, held open as the import holds it.
std::shared_ptr<const pf::Cartella> cartella_di(const fs::path& p) {
  auto c = pf::Cartella::apri(p.parent_path());
  EXPECT_TRUE(c.ok()) << c.errore();
  return c ? std::make_shared<const pf::Cartella>(std::move(*c)) : nullptr;
}

Esito scrivi_file(ScrittoriFile& s, const fs::path& p, const std::string& contenuto, std::uint64_t modificato) {
  PARVEX_PROPAGA(s.inizia(cartella_di(p), p.filename(), modificato));
  // In slices, as the tar reader hands them.
  for (std::size_t i = 0; i < contenuto.size(); i += 70000)
    PARVEX_PROPAGA(s.scrivi(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(contenuto.data()) + i, std::min<std::size_t>(70000, contenuto.size() - i))));
  return s.fine();
}

// Many files, large and small, each whole under its name with its time; the
// same target given twice keeps the later data, whatever the threads.
TEST(ScrittoriFile, FileInteriEUltimoVince) {
  for (const unsigned thread : {1u, 4u}) {
    test::CartellaTemporanea t;
    {
      ScrittoriFile s(thread, 1 << 20);
      for (int i = 0; i < 200; ++i) {
        const std::string c(static_cast<std::size_t>(i % 7 == 0 ? (3 << 20) + i : i * 13), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(scrivi_file(s, t.percorso() / ("f" + std::to_string(i)), c, 1600000000 + i).ok());
      }
      for (int giro = 0; giro < 20; ++giro)
        ASSERT_TRUE(scrivi_file(s, t.percorso() / "doppio", std::string(giro * 1000 + 1, 'd') + std::to_string(giro),
                                1).ok());
      ASSERT_TRUE(s.attendi().ok());
    }
    for (int i = 0; i < 200; ++i) {
      const fs::path p = t.percorso() / ("f" + std::to_string(i));
      auto letto = pf::leggi_file(p);
      ASSERT_TRUE(letto.ok()) << i;
      EXPECT_EQ(letto->size(), static_cast<std::size_t>(i % 7 == 0 ? (3 << 20) + i : i * 13)) << i;
      auto a = pf::attributi(p);
      ASSERT_TRUE(a.ok());
      EXPECT_EQ(a->modificato, static_cast<std::uint64_t>(1600000000 + i));
    }
    EXPECT_EQ(*pf::leggi_file(t.percorso() / "doppio"), std::string(19001, 'd') + "19");
    EXPECT_EQ(nomi_in(t.percorso()).size(), 201u) << "no temporary file left";
  }
}

// A file that cannot be written fails the next call with its target named;
// a file left unfinished, and those after a failure, leave nothing.
TEST(ScrittoriFile, GuastiEFileIncompiuti) {
  test::CartellaTemporanea t;
  {
    ScrittoriFile s(2);
    // A folder that takes no file.
    fs::create_directory(t.percorso() / "manca");
    test::Guasti g;
    g.fallisce(pf::OperazioneFile::apri, test::Guasti::in_cartella(t.percorso() / "manca", ".parvex-"),
               "file_non_apribile: No such file or directory");
    g.attiva();
    // The writer fails on its own thread: this call may or may not see it yet.
    (void)scrivi_file(s, t.percorso() / "manca" / "x", "dati", 1);
    auto r = s.attendi();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore().rfind("estrazione_fallita: " + pf::testo_percorso(t.percorso() / "manca" / "x") + ": ", 0), 0u)
        << r.errore();
    EXPECT_FALSE(scrivi_file(s, t.percorso() / "dopo", "x", 1).ok());
  }
  {
    ScrittoriFile s(2);
    ASSERT_TRUE(scrivi_file(s, t.percorso() / "intero", "tutto", 1).ok());
    ASSERT_TRUE(s.inizia(cartella_di(t.percorso() / "a_meta"), "a_meta", 1).ok());
    const std::string pezzo(3 << 20, 'm');
    ASSERT_TRUE(s.scrivi(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pezzo.data()),
                                                       pezzo.size()))
                    .ok());
  }  // released half-way: the reader stopped
  EXPECT_EQ(nomi_in(t.percorso()), (std::vector<std::string>{"intero", "manca"}));
}

// Files of a few folders held open once each, as the extraction holds them,
// small and large, some left under their temporary names and some renamed:
// each file keeps what was asked of it, however the writers' records of the
// files before it were used.
TEST(ScrittoriFile, OgniFileComeChiesto) {
  test::CartellaTemporanea t;
  std::vector<std::shared_ptr<const pf::Cartella>> cartelle;
  for (int c = 0; c < 3; ++c) {
    fs::create_directory(t.percorso() / ("c" + std::to_string(c)));
    cartelle.push_back(cartella_di(t.percorso() / ("c" + std::to_string(c)) / "x"));
  }
  constexpr int FILE = 600;
  auto dimensione = [](int i) { return static_cast<std::size_t>(i % 50 == 0 ? (1 << 20) + i : i % 97); };
  auto cartella = [](int i) { return (i / 40) % 3; };
  auto resta_temporaneo = [](int i) { return i % 3 == 1; };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> temporanei;
  {
    ScrittoriFile s(4, 4 << 20);
    for (int i = 0; i < FILE; ++i) {
      const std::string c(dimensione(i), static_cast<char>('a' + i % 26));
      ASSERT_TRUE(s.inizia(cartelle[static_cast<std::size_t>(cartella(i))], "f" + std::to_string(i),
                           1600000000 + static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i), {},
                           resta_temporaneo(i))
                      .ok());
      ASSERT_TRUE(s.scrivi(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()))
                      .ok());
      ASSERT_TRUE(s.fine().ok());
    }
    ASSERT_TRUE(s.attendi().ok());
    s.termina();
    temporanei = s.temporanei();
  }
  ASSERT_EQ(temporanei.size(), static_cast<std::size_t>(FILE / 3));
  std::size_t k = 0;
  for (int i = 0; i < FILE; ++i) {
    SCOPED_TRACE(i);
    const fs::path cart = t.percorso() / ("c" + std::to_string(cartella(i)));
    fs::path p = cart / ("f" + std::to_string(i));
    if (resta_temporaneo(i)) {
      EXPECT_FALSE(fs::exists(p));
      ASSERT_LT(k, temporanei.size());
      EXPECT_EQ(temporanei[k].first, static_cast<std::uint64_t>(i));
      p = cart / nome_temporaneo(temporanei[k++].second);
    }
    auto letto = pf::leggi_file(p);
    ASSERT_TRUE(letto.ok()) << letto.errore();
    EXPECT_EQ(letto->size(), dimensione(i));
    if (!letto->empty()) {
      EXPECT_EQ(static_cast<char>((*letto)[0]), static_cast<char>('a' + i % 26));
    }
    auto a = pf::attributi(p);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->modificato, 1600000000 + static_cast<std::uint64_t>(i));
  }
}

// Runs of two folders' files in turn, each run coming back to the same
// names: every file left under a temporary name is whole, in its folder,
// listed by its place; of the files renamed as they end, the last given of
// each target stands, though the runs of one folder go to different
// writers.
TEST(ScrittoriFile, CorseDiCartelleCheTornano) {
  test::CartellaTemporanea t;
  std::vector<std::shared_ptr<const pf::Cartella>> cartelle;
  for (int c = 0; c < 2; ++c) {
    fs::create_directory(t.percorso() / ("c" + std::to_string(c)));
    cartelle.push_back(cartella_di(t.percorso() / ("c" + std::to_string(c)) / "x"));
  }
  constexpr int CORSE = 24, PER_CORSA = 20;
  struct Dato {
    int cartella;
    std::string nome, contenuto;
    bool temporaneo;
  };
  std::vector<Dato> dati;
  for (int corsa = 0; corsa < CORSE; ++corsa)
    for (int k = 0; k < PER_CORSA; ++k) {
      const bool temporaneo = k % 2 == 0;
      // Now and then a file too large for one piece.
      const std::size_t n = (corsa * PER_CORSA + k) % 37 == 0 ? (1 << 20) + 3 : 10 + corsa;
      dati.push_back({corsa % 2, (temporaneo ? "t" : "r") + std::to_string(k),
                      std::string(n, static_cast<char>('a' + corsa % 26)) + std::to_string(corsa), temporaneo});
    }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> temporanei;
  {
    ScrittoriFile s(3, 2 << 20);
    for (std::size_t i = 0; i < dati.size(); ++i) {
      const Dato& d = dati[i];
      ASSERT_TRUE(s.inizia(cartelle[static_cast<std::size_t>(d.cartella)], d.nome, 1600000000 + i, i, {}, d.temporaneo)
                      .ok());
      ASSERT_TRUE(s.scrivi(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(d.contenuto.data()),
                                                         d.contenuto.size()))
                      .ok());
      ASSERT_TRUE(s.fine().ok());
    }
    ASSERT_TRUE(s.attendi().ok());
    s.termina();
    temporanei = s.temporanei();
  }
  std::size_t k = 0;
  std::map<std::pair<int, std::string>, std::size_t> ultimo;
  for (std::size_t i = 0; i < dati.size(); ++i) {
    const Dato& d = dati[i];
    if (!d.temporaneo) {
      ultimo[{d.cartella, d.nome}] = i;
      continue;
    }
    SCOPED_TRACE(i);
    ASSERT_LT(k, temporanei.size());
    EXPECT_EQ(temporanei[k].first, i);
    const fs::path p = t.percorso() / ("c" + std::to_string(d.cartella)) / nome_temporaneo(temporanei[k++].second);
    auto letto = pf::leggi_file(p);
    ASSERT_TRUE(letto.ok()) << letto.errore();
    EXPECT_EQ(std::string(letto->begin(), letto->end()), d.contenuto);
    EXPECT_EQ(pf::attributi(p)->modificato, 1600000000 + i);
  }
  EXPECT_EQ(k, temporanei.size());
  for (const auto& [dove, i] : ultimo) {
    SCOPED_TRACE(i);
    auto letto = pf::leggi_file(t.percorso() / ("c" + std::to_string(dove.first)) / dove.second);
    ASSERT_TRUE(letto.ok()) << letto.errore();
    EXPECT_EQ(std::string(letto->begin(), letto->end()), dati[i].contenuto);
  }
  for (int c = 0; c < 2; ++c)
    EXPECT_EQ(nomi_in(t.percorso() / ("c" + std::to_string(c))).size(), temporanei.size() / 2 + PER_CORSA / 2);
}

}  // namespace
}  // namespace parvex::import
