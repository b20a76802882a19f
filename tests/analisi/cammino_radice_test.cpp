// The root's walk lists folders on several threads; what it finds and in
// which order is the one walk on one thread gives, whatever the timing.
#include "analisi/cammino_radice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "albero.h"
#include "analisi/programmi.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::analisi {
namespace {

namespace pf = piattaforma;
using pf::VoceCartella;

// The order of a walk on one thread: the folder taken last from the stack,
// its entries as listed, its sub-folders pushed in listing order. `per_voce`
// gets each entry with its path relative to the root ("\" between parts) and
// its full path, and answers whether to push it; `aperta` gets each folder
// opened. Answers the folders opened.
template <class PerVoce, class Aperta>
std::size_t in_ordine(const fs::path& radice, PerVoce per_voce, Aperta aperta) {
  std::size_t cartelle = 0;
  std::vector<std::pair<fs::path, std::string>> pila{{radice, ""}};
  while (!pila.empty()) {
    auto [c, rel] = pila.back();
    pila.pop_back();
    auto voci = pf::elenca_cartella(c);
    EXPECT_TRUE(voci.ok());
    if (!voci) continue;
    ++cartelle;
    aperta(c);
    for (const auto& v : *voci) {
      const std::string r = (rel.empty() ? "" : rel + "\\") + pf::testo_percorso(v.nome);
      if (per_voce(v, r, c / v.nome)) pila.emplace_back(c / v.nome, r);
    }
  }
  return cartelle;
}

template <class PerVoce>
std::size_t in_ordine(const fs::path& radice, PerVoce per_voce) {
  return in_ordine(radice, per_voce, [](const fs::path&) {});
}

// A tree with every kind of entry the walk tells apart, spread so that the
// folders are listed at once: links in and out of the root, caches of equal
// and different sizes, nested caches, "__pycache__" folders, ".git", and
// markers inside and outside what counts.
class AlberoMisto : public ::testing::Test {
 protected:
  void SetUp() override {
    imposta_stop(false);
    const fs::path fuori = t_.percorso() / "fuori";
    test_albero::file(fuori / "pyproject.toml", 5);  // seen only through a link
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 5; ++b) {
        const std::string rel = "a" + std::to_string(a) + "\\b" + std::to_string(b);
        const fs::path d = r_ / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
        scrivi(d / "f", static_cast<std::size_t>(a * 5 + b + 1));
        scrivi(d / "c" / "d" / "g", 2);
        if ((a + b) % 3 == 0) {
          const bool dentro = (a + b) % 2 == 0;
          const fs::path dest = dentro ? r_ / "a0" : fuori;
          if (pf::crea_collegamento_cartella(d / "l", dest).ok())
            link_[rel + "\\l"] = {rel + "\\l", pf::testo_percorso(dest), dentro};
          else
            EXPECT_TRUE(pf::sistema_windows()) << "a link could not be made";
        }
        if (b == 1) {
          // The same size everywhere: the sort keeps the walk's order.
          scrivi(d / "node_modules" / "x", 10, rel + "\\node_modules");
          scrivi(d / "node_modules" / "node_modules" / "y", 6, rel + "\\node_modules");
          scrivi(d / "node_modules" / "requirements.txt", 1, rel + "\\node_modules");
        }
        if (b == 2) scrivi(d / "target" / "debug" / "app", static_cast<std::size_t>(10 * (a % 2 + 1)), rel + "\\target");
        if (b == 3) {
          scrivi(d / "__pycache__" / "m.pyc", 3, "__pycache__");
          scrivi(d / "__pycache__" / "sub" / "pyproject.toml", 4, "__pycache__");
        }
      }
    scrivi(r_ / ".vite" / "deps.js", 16, ".vite");
    scrivi(r_ / "a2" / "b4" / ".git" / "objects" / "x.py", 100);
    scrivi(r_ / "a2" / "b4" / ".git" / "node_modules" / "z", 7);  // part of ".git", no cache
    scrivi(r_ / "package.json", 2);
    scrivi(r_ / "a4" / "b0" / "c" / "d" / "Cargo.toml", 1);
  }

  // A file of `byte` bytes; `cache` names the cache it lies in, if any.
  void scrivi(const fs::path& p, std::size_t byte, const std::string& cache = "") {
    test_albero::file(p, byte);
    if (cache.empty()) fuori_cache_ += byte;
    else cache_[cache] += byte;
  }

  // What a walk on one thread finds, from the tree as built.
  EsitoCammino atteso(std::size_t* cartelle = nullptr) {
    EsitoCammino e;
    std::uint64_t pycache = 0;
    in_ordine(r_, [&](const VoceCartella& v, const std::string& rel, const fs::path&) {
      const std::string nome = pf::testo_percorso(v.nome);
      if (v.collegamento) {
        const auto& j = link_.at(rel);
        if (!j.destinazione_interna)
          e.avvisi.push_back({"junction_punta_fuori", {{"destinazione", j.destinazione}, {"percorso", j.percorso}}});
        e.junction.push_back(j);
        return false;
      }
      if (!v.cartella) return false;
      if (nome == "__pycache__") ++pycache;
      else if (nome == "node_modules" || nome == "target" || nome == ".vite") e.cache.push_back({rel, cache_.at(rel), 1});
      return nome != ".git" && nome != "__pycache__" && nome != "node_modules" && nome != "target" && nome != ".vite";
    });
    e.cache.push_back({"__pycache__ (x" + std::to_string(pycache) + ")", cache_.at("__pycache__"), pycache});
    std::stable_sort(e.cache.begin(), e.cache.end(),
                     [](const CacheEsclusa& a, const CacheEsclusa& b) { return a.bytes > b.bytes; });
    e.bytes_fuori_cache = fuori_cache_;
    e.programmi = {ID_NODE, ID_RUST};
    // Every folder is opened once, in the walk or in a measured tree.
    if (cartelle)
      *cartelle = in_ordine(r_, [](const VoceCartella& v, const std::string&, const fs::path&) {
        return v.cartella && !v.collegamento;
      });
    return e;
  }

  static void uguale(const EsitoCammino& visto, const EsitoCammino& atteso, int giro) {
    EXPECT_EQ(Json(visto.junction), Json(atteso.junction)) << "giro " << giro;
    EXPECT_EQ(Json(visto.avvisi), Json(atteso.avvisi)) << "giro " << giro;
    EXPECT_EQ(Json(visto.cache), Json(atteso.cache)) << "giro " << giro;
    EXPECT_EQ(visto.bytes_fuori_cache, atteso.bytes_fuori_cache) << "giro " << giro;
    EXPECT_EQ(visto.programmi, atteso.programmi) << "giro " << giro;
    EXPECT_TRUE(visto.programmi_completi) << "giro " << giro;
  }

  test::CartellaTemporanea t_;
  fs::path r_ = t_.percorso() / "radice";
  std::map<std::string, JunctionTrovata> link_;
  std::map<std::string, std::uint64_t> cache_;
  std::uint64_t fuori_cache_ = 0;
};

// A reporter whose clock moves one second at every reading, so that every
// folder opened gets its record; it may press Stop at the n-th.
struct Registratore {
  std::chrono::steady_clock::time_point ora{};
  std::vector<Avanzamento> ricevuti;
  std::size_t ferma_al = 0;
  ContestoAvanzamento ctx{[this](const Avanzamento& a) {
                            ricevuti.push_back(a);
                            if (ricevuti.size() == ferma_al) imposta_stop(true);
                          },
                          [this] { return ora += std::chrono::seconds(1); }};
};

TEST_F(AlberoMisto, ComeUnSoloThreadQualunqueSiaIlTempo) {
  std::size_t cartelle = 0;
  const EsitoCammino e = atteso(&cartelle);
  ASSERT_EQ(e.cache.size(), 6u * 2 + 2) << "the fixture has its caches";
  if (!pf::sistema_windows()) {
    ASSERT_EQ(e.junction.size(), 10u);
  }
  for (int giro = 0; giro < 20; ++giro) {
    Registratore reg;
    std::uint64_t contatore = 0;
    uguale(cammina_radice(r_, {r_}, reg.ctx, contatore), e, giro);
    // One record per folder opened, the counter growing by one each time;
    // the root's first.
    EXPECT_EQ(contatore, cartelle) << "giro " << giro;
    ASSERT_EQ(reg.ricevuti.size(), cartelle) << "giro " << giro;
    EXPECT_EQ(reg.ricevuti[0].corrente, pf::testo_percorso(r_));
    for (std::size_t i = 0; i < reg.ricevuti.size(); ++i) {
      ASSERT_EQ(reg.ricevuti[i].file, i + 1) << "giro " << giro;
      EXPECT_EQ(reg.ricevuti[i].fase, "analisi");
    }
  }
}

// Stopped anywhere, the walk gives what a walk on one thread gives up to
// some folder: the links found first, in order; only caches measured whole.
TEST_F(AlberoMisto, DopoUnoStopUnInizioDelRisultato) {
  const EsitoCammino tutto = atteso();
  for (std::size_t ferma_al : {1u, 2u, 5u, 20u, 60u, 90u}) {
    for (int giro = 0; giro < 5; ++giro) {
      Registratore reg;
      reg.ferma_al = ferma_al;
      std::uint64_t contatore = 0;
      const EsitoCammino e = cammina_radice(r_, {r_}, reg.ctx, contatore);
      imposta_stop(false);
      ASSERT_LE(e.junction.size(), tutto.junction.size());
      EXPECT_EQ(Json(e.junction), Json(std::vector<JunctionTrovata>(tutto.junction.begin(),
                                                                    tutto.junction.begin() + e.junction.size())));
      ASSERT_LE(e.avvisi.size(), tutto.avvisi.size());
      EXPECT_TRUE(std::equal(e.avvisi.begin(), e.avvisi.end(), tutto.avvisi.begin(),
                             [](const Avviso& a, const Avviso& b) { return Json(a) == Json(b); }));
      // Each cache listed with its whole size, in the order of the full list.
      auto it = tutto.cache.begin();
      for (const auto& c : e.cache) {
        if (c.percorso.rfind("__pycache__", 0) == 0) {
          EXPECT_EQ(c.bytes, 7 * c.raggruppate) << "only whole __pycache__ folders";
          continue;
        }
        it = std::find_if(it, tutto.cache.end(), [&](const CacheEsclusa& x) { return Json(x) == Json(c); });
        ASSERT_NE(it, tutto.cache.end()) << c.percorso << " " << c.bytes << ", stop at " << ferma_al;
        ++it;
      }
      EXPECT_LE(e.bytes_fuori_cache, tutto.bytes_fuori_cache);
      if (e.programmi_completi) {
        EXPECT_EQ(e.programmi, tutto.programmi);
      }
      if (ferma_al == 1) {
        // Stopped at the root's own record: only its files are counted.
        EXPECT_TRUE(e.junction.empty() && e.cache.empty());
        EXPECT_FALSE(e.programmi_completi);
        EXPECT_EQ(e.programmi, std::set<std::string>{ID_NODE});
      }
    }
  }
}

// The markers come from the first 5000 folders in the order of one thread,
// the root among them: one in the 5000th counts, one in the 5001st does not.
TEST(CamminoRadice, MarcatoriDalleCartelleEntroIlLimite) {
  imposta_stop(false);
  test::CartellaTemporanea t;
  const fs::path r = t.percorso();
  for (int p = 0; p < 51; ++p)
    for (int q = 0; q < 100; ++q) test_albero::cartella(r / ("p" + std::to_string(p)) / ("q" + std::to_string(q)));
  std::vector<fs::path> ordine;
  in_ordine(
      r, [](const VoceCartella& v, const std::string&, const fs::path&) { return v.cartella; },
      [&](const fs::path& c) { ordine.push_back(c); });
  ASSERT_EQ(ordine.size(), 1u + 51 + 5100);
  const auto cartella = [&](std::size_t n) { return ordine[n - 1]; };  // the n-th folder taken
  const std::size_t limite = MASSIMO_CARTELLE_PROGRAMMI;
  test_albero::file(cartella(limite) / "package.json");
  test_albero::file(cartella(limite + 1) / "Cargo.toml");
  test_albero::file(cartella(2) / "requirements.txt");
  for (int giro = 0; giro < 5; ++giro) {
    ContestoAvanzamento muto = avanzamento_muto();
    std::uint64_t contatore = 0;
    const EsitoCammino e = cammina_radice(r, {r}, muto, contatore);
    EXPECT_EQ(e.programmi, (std::set<std::string>{ID_NODE, ID_PYTHON})) << "giro " << giro;
    EXPECT_TRUE(e.programmi_completi);
    EXPECT_EQ(contatore, 1u + 51 + 5100);
  }
}

}  // namespace
}  // namespace parvex::analisi
