// Exports of one name into one folder at the same time: each takes a free
// name of its own and ends with its own whole archive; the clean-up of what
// killed exports left never takes a live export's files.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "archivio/lettore.h"
#include "esporta/archivio.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

using test::scrivi;

analisi::RadiceAnalizzata radice(const fs::path& p) {
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(p);
  r.esiste = true;
  return r;
}

// The data of the entry `nome` of a whole archive; nullopt when the archive
// does not read to its end or has no such entry.
std::optional<std::string> dati_voce(const fs::path& archivio, const std::string& nome) {
  auto f = apri_archivio(archivio, "");
  if (!f) return std::nullopt;
  CamminoVoci tar(**f);
  std::optional<std::string> trovati;
  std::vector<std::uint8_t> buf(1 << 16);
  for (;;) {
    auto v = tar.prossima();
    if (!v) return std::nullopt;
    if (!*v) break;
    std::string dati;
    for (;;) {
      auto n = tar.leggi_dati(buf);
      if (!n) return std::nullopt;
      if (*n == 0) break;
      dati.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    if ((*v)->nome == nome) trovati = std::move(dati);
  }
  return trovati;
}

class FiancoAFianco : public ::testing::Test {
 protected:
  void SetUp() override { strati::imposta_fattore_lavoro_per_test(10); }
  void TearDown() override {
    pf::imposta_guasti_per_prova({});
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
  }

  // The export of root `i` (its file "id.txt" holds its number) into the
  // shared folder, under the shared name.
  Risultato<EsitoEsporta> esporta(int i) {
    const fs::path app = t_.percorso() / ("r" + std::to_string(i)) / "app";
    OpzioniEsporta o;
    o.destinazione = dest_;
    o.data_ora = "2026-03-05_09-07";
    o.nome = "stesso";
    o.lingua = "it";
    o.modo = ModoEsporta::completo;
    return crea_archivio({radice(app)}, {}, o);
  }
  void prepara(int quante) {
    for (int i = 0; i < quante; ++i)
      scrivi(t_.percorso() / ("r" + std::to_string(i)) / "app" / "id.txt", std::to_string(i));
  }
  // Each export answered with an archive of its own, whole and holding its
  // own root, and a guide of its own; nothing else is left in the folder.
  void verifica(const std::vector<Risultato<EsitoEsporta>>& esiti) {
    std::set<std::string> archivi, guide;
    for (std::size_t i = 0; i < esiti.size(); ++i) {
      ASSERT_TRUE(esiti[i].ok()) << i << ": " << esiti[i].errore();
      EXPECT_TRUE(archivi.insert(esiti[i]->archivio).second) << "two exports ended under " << esiti[i]->archivio;
      EXPECT_TRUE(guide.insert(esiti[i]->guida).second) << esiti[i]->guida;
      EXPECT_EQ(dati_voce(pf::percorso_da_testo(esiti[i]->archivio), "dati/app/id.txt"), std::to_string(i))
          << esiti[i]->archivio;
      EXPECT_TRUE(fs::is_regular_file(pf::percorso_da_testo(esiti[i]->guida)));
    }
    std::set<std::string> presenti;
    for (const auto& e : fs::directory_iterator(dest_)) presenti.insert(pf::testo_percorso(e.path()));
    std::set<std::string> attesi = archivi;
    attesi.insert(guide.begin(), guide.end());
    EXPECT_EQ(presenti, attesi);
  }

  // The export of root 0, and inside it, the first time it comes to
  // `operazione` on `percorso`, the whole export of root 1.
  std::vector<Risultato<EsitoEsporta>> la_seconda_durante(pf::OperazioneFile operazione, const fs::path& percorso) {
    prepara(2);
    std::vector<Risultato<EsitoEsporta>> esiti(2, Errore{"non_eseguita"});
    std::atomic<bool> fatta{false};
    pf::imposta_guasti_per_prova([&](pf::OperazioneFile op, const fs::path& p) -> std::optional<pf::Guasto> {
      if (op == operazione && p == percorso && !fatta.exchange(true)) esiti[1] = esporta(1);
      return std::nullopt;
    });
    esiti[0] = esporta(0);
    pf::imposta_guasti_per_prova({});
    EXPECT_TRUE(fatta.load());
    return esiti;
  }

  test::CartellaTemporanea t_;
  fs::path dest_ = t_.percorso() / "archivi";
};

TEST_F(FiancoAFianco, QuarantaEsportazioniDiUnNomeInUnaCartella) {
  constexpr int N = 40;
  prepara(N);
  std::vector<Risultato<EsitoEsporta>> esiti(N, Errore{"non_eseguita"});
  std::atomic<int> pronte{0};
  std::vector<std::thread> fili;
  for (int i = 0; i < N; ++i)
    fili.emplace_back([&, i] {
      ++pronte;
      while (pronte.load() < N) std::this_thread::yield();
      esiti[i] = esporta(i);
    });
  for (auto& f : fili) f.join();
  verifica(esiti);
}

// Another export of the same name starts while the first one, its archive
// complete, is about to give it its name: that export's clean-up leaves the
// first one's file alone, and takes a name of its own.
TEST_F(FiancoAFianco, LaPuliziaDiUnAltraLasciaIlFileFinito) {
  const fs::path finale = dest_ / "stesso_2026-03-05_09-07.tar.gz";
  const auto esiti = la_seconda_durante(pf::OperazioneFile::rinomina, finale);
  verifica(esiti);
  EXPECT_EQ(esiti[0]->archivio, pf::testo_percorso(finale));
}

// Another export of the same name looks at the names and finds the first
// free; before it takes it, the first export, holding that name's partial
// file, finishes and gives its archive the final name: the other one moves
// on to a name of its own, never writing over that archive.
TEST_F(FiancoAFianco, UnNomeFinitoTraLoSguardoELaCreazioneNonESovrascritto) {
  const auto esiti =
      la_seconda_durante(pf::OperazioneFile::apri, dest_ / "stesso_2026-03-05_09-07.tar.gz.parziale");
  verifica(esiti);
  EXPECT_EQ(esiti[1]->archivio, pf::testo_percorso(dest_ / "stesso_2026-03-05_09-07.tar.gz"));
}

}  // namespace
}  // namespace parvex
