#include "esporta/cammino.h"

#include <gtest/gtest.h>

#include <functional>

#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Records the entries; a hook runs when an entry starts.
struct Registratore : ScrittoreVoci {
  struct Voce {
    std::string nome;
    std::uint64_t dim, mtime;
    std::string dati;
  };
  std::vector<Voce> voci;
  std::function<void(const std::string&)> all_inizio;
  int fallisci_dopo = -1;  // fail the write of data after this many entries

  Esito inizia_voce(std::string_view nome, std::uint64_t d, std::uint64_t m) override {
    if (fallisci_dopo >= 0 && static_cast<int>(voci.size()) >= fallisci_dopo) return errore("disco_pieno");
    voci.push_back({std::string(nome), d, m, {}});
    if (all_inizio) all_inizio(voci.back().nome);
    return {};
  }
  Esito scrivi_dati(std::span<const std::uint8_t> d) override {
    voci.back().dati.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  }
  Esito fine_voce() override { return {}; }
};

void scrivi(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(pf::scrivi_file_atomico(p, s).ok());
}

std::vector<std::string> nomi(const IndiceManifesto& v) {
  std::vector<std::string> n;
  for (const auto& x : v) n.emplace_back(x.percorso);
  std::sort(n.begin(), n.end());
  return n;
}

TEST(Cammino, EsclusioniCacheECollegamenti) {
  test::CartellaTemporanea t;
  const fs::path r = t.percorso() / "app";
  scrivi(r / "src/main.rs", "fn main(){}");
  scrivi(r / "media/a.png", "png");
  scrivi(r / "media2/b.png", "png");
  scrivi(r / "deep/x/node_modules/m.js", "m");
  scrivi(r / "Node_Modules/k.js", "k");
  scrivi(r / "target", "un file di nome target");
  scrivi(t.percorso() / "fuori/segreto.txt", "s");
  // Under wine no link can be made; the walk must give the same result either way.
  (void)pf::crea_collegamento_cartella(r / "link", t.percorso() / "fuori");

  Cammino c{r, "dati/app", {"media"}, true, nullptr};
  IndiceManifesto indice;
  std::vector<std::string> non_apribili;
  ContestoAvanzamento primo = avanzamento_muto();
  indicizza_cartella(c, indice, primo, non_apribili);
  EXPECT_EQ(nomi(indice), (std::vector<std::string>{"dati/app/Node_Modules/k.js", "dati/app/media2/b.png",
                                                   "dati/app/src/main.rs", "dati/app/target"}));
  EXPECT_TRUE(non_apribili.empty());

  Registratore reg;
  ContestoAvanzamento secondo = avanzamento_muto();
  std::vector<std::string> cambiati;
  ASSERT_TRUE(archivia_cartella(reg, c, secondo, cambiati).ok());
  EXPECT_EQ(reg.voci.size(), 4u);
  EXPECT_EQ(secondo.file, 4u);
  EXPECT_EQ(secondo.saltati_per_flag, 2u) << "media and one node_modules, each once";
  EXPECT_EQ(secondo.bytes, 11u + 3 + 1 + 22);
}

TEST(Cammino, UltimaCartellaSpintaPerPrima) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "A/a", "1");
  scrivi(t.percorso() / "B/b", "2");
  IndiceManifesto indice;
  std::vector<std::string> np;
  ContestoAvanzamento m = avanzamento_muto();
  indicizza_cartella({t.percorso(), "dati/x", {}, false, nullptr}, indice, m, np);
  ASSERT_EQ(indice.size(), 2u);
  // Whichever the listing gave first was pushed first and is walked last.
  auto voci = pf::elenca_cartella(t.percorso());
  const std::string prima = pf::testo_percorso((*voci)[0].nome);
  EXPECT_EQ(indice[1].percorso, "dati/x/" + prima + "/" + (prima == "A" ? "a" : "b"));
}

TEST(Cammino, BaseInvariatoNonScrittoAncheSeDiverso) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "uguale.txt", "abc");
  scrivi(t.percorso() / "nuovo.txt", "xyz");
  ASSERT_TRUE(pf::imposta_modificato(t.percorso() / "uguale.txt", 1600000000).ok());
  IndiceBase base{{"dati/x/uguale.txt", {3, 1600000000}}, {"dati/x/nuovo.txt", {3, 1}}};
  Cammino c{t.percorso(), "dati/x", {}, false, &base};
  IndiceManifesto indice;
  std::vector<std::string> np, cambiati;
  ContestoAvanzamento m = avanzamento_muto();
  indicizza_cartella(c, indice, m, np);
  EXPECT_EQ(indice.size(), 2u) << "the index lists unchanged files too";
  Registratore reg;
  ContestoAvanzamento s = avanzamento_muto();
  ASSERT_TRUE(archivia_cartella(reg, c, s, cambiati).ok());
  ASSERT_EQ(reg.voci.size(), 1u);
  EXPECT_EQ(reg.voci[0].nome, "dati/x/nuovo.txt");
  EXPECT_EQ(s.saltati_per_flag, 1u);
}

// A file that changes between the listing and the read keeps its listed size:
// zeros after a shrink (counted), a cut after a growth (not counted).
TEST(Cammino, FileCambiatoDuranteLaLettura) {
  for (const bool accorcia : {true, false}) {
    test::CartellaTemporanea t;
    scrivi(t.percorso() / "p", std::string(1000, 'p'));
    scrivi(t.percorso() / "q", std::string(1000, 'q'));
    Registratore reg;
    reg.all_inizio = [&](const std::string& nome) {
      if (reg.voci.size() != 1) return;
      const fs::path altro = t.percorso() / (nome == "dati/x/p" ? "q" : "p");
      const char c = nome == "dati/x/p" ? 'q' : 'p';
      ASSERT_TRUE(pf::scrivi_file_atomico(altro, std::string(accorcia ? 600 : 1500, c)).ok());
    };
    ContestoAvanzamento s = avanzamento_muto();
    std::vector<std::string> cambiati;
    ASSERT_TRUE(archivia_cartella(reg, {t.percorso(), "dati/x", {}, false, nullptr}, s, cambiati).ok());
    ASSERT_EQ(reg.voci.size(), 2u);
    const auto& secondo = reg.voci[1];
    ASSERT_EQ(secondo.dati.size(), 1000u);
    if (accorcia) {
      EXPECT_EQ(secondo.dati.substr(600), std::string(400, '\0'));
      EXPECT_EQ(s.cambiati_durante, 1u);
      EXPECT_EQ(cambiati, std::vector<std::string>{secondo.nome});
    } else {
      EXPECT_EQ(secondo.dati, std::string(1000, secondo.nome.back()));
      EXPECT_EQ(s.cambiati_durante, 0u);
    }
  }
}

TEST(Cammino, ErroreDellUscitaFermaIlPassaggio) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "a", "1");
  scrivi(t.percorso() / "b", "2");
  Registratore reg;
  reg.fallisci_dopo = 1;
  ContestoAvanzamento s = avanzamento_muto();
  std::vector<std::string> cambiati;
  auto r = archivia_cartella(reg, {t.percorso(), "dati/x", {}, false, nullptr}, s, cambiati);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "disco_pieno");
  EXPECT_EQ(s.file, 1u);
}

TEST(Cammino, BarraPerFileGrandi) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "grande", std::string(8388608, 'g'));
  std::vector<Avanzamento> ricevuti;
  auto ora = std::chrono::steady_clock::time_point{};
  ContestoAvanzamento s([&](const Avanzamento& a) { ricevuti.push_back(a); }, [&] {
    ora += std::chrono::milliseconds(200);  // every check finds the interval passed
    return ora;
  });
  Registratore reg;
  std::vector<std::string> cambiati;
  ASSERT_TRUE(archivia_cartella(reg, {t.percorso(), "dati/x", {}, false, nullptr}, s, cambiati).ok());
  ASSERT_FALSE(ricevuti.empty());
  EXPECT_EQ(ricevuti.front().fase, "archiviazione");
  EXPECT_EQ(ricevuti.front().bytes_file_totali, 8388608u);
  EXPECT_EQ(ricevuti.front().corrente, "dati/x/grande");
}

}  // namespace
}  // namespace parvex
