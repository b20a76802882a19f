#pragma once
// Small helpers shared by the import tests: a destination inside a sandbox
// (so that anything written outside the destination shows), the profile
// folder pointed elsewhere, and file helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archivio/lettore.h"
#include "archivio/manifesto.h"
#include "esporta/esporta.h"
#include "import/ripristino.h"
#include "import/scrittura_parallela.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "strati/age.h"
#include "supporto/costruttore_archivi.h"
#include "supporto/file_prova.h"

namespace parvex::test {

namespace fs = std::filesystem;

// Every path under a folder (links not followed), relative with "/", sorted.
inline std::vector<std::string> contenuto(const fs::path& cartella) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(cartella, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().lexically_relative(cartella).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every entry under a folder (links not followed) with what it is: "d" for a
// folder, "f:" and the content for a file, "l:" and the target for a link.
inline std::map<std::string, std::string> istantanea(const fs::path& cartella) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(cartella, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    const auto stato = fs::symlink_status(p);
    std::string cosa;
    if (fs::is_symlink(stato)) cosa = "l:" + fs::read_symlink(p).generic_string();
    else if (fs::is_directory(stato)) cosa = "d";
    else cosa = "f:" + leggi_testo(p);
    out.emplace(p.lexically_relative(cartella).generic_string(), std::move(cosa));
  }
  return out;
}

// The roots of an export, each one there.
inline std::vector<analisi::RadiceAnalizzata> radici_presenti(const std::vector<fs::path>& percorsi) {
  std::vector<analisi::RadiceAnalizzata> radici;
  for (const auto& p : percorsi) {
    analisi::RadiceAnalizzata r;
    r.radice = piattaforma::testo_percorso(p);
    r.esiste = true;
    radici.push_back(r);
  }
  return radici;
}

// The base of the export's next link after `archivio`, an unencrypted link
// of a chain: read from its manifest.
inline Risultato<BaseCatena> base_dopo(const fs::path& archivio) {
  auto m = leggi_manifesto(archivio, "");
  if (!m) return m.errore_da_passare();
  return base_da_manifesto(piattaforma::testo_percorso(archivio), *m);
}

// A sandbox with the archives in "archivi", the destination "dest" and the
// user profile "profilo" (USERPROFILE and HOME point there for the test).
class ProvaImport : public ::testing::Test {
 protected:
  void SetUp() override {
    salva_ = {piattaforma::variabile("USERPROFILE"), piattaforma::variabile("HOME")};
    fs::create_directories(archivi());
    fs::create_directories(profilo());
    piattaforma::imposta_variabile("USERPROFILE", piattaforma::testo_percorso(profilo()));
    piattaforma::imposta_variabile("HOME", piattaforma::testo_percorso(profilo()));
  }
  void TearDown() override {
    piattaforma::imposta_variabile("USERPROFILE", salva_[0]);
    piattaforma::imposta_variabile("HOME", salva_[1]);
  }

  fs::path radice() const { return tmp_.percorso(); }
  fs::path archivi() const { return tmp_.percorso() / "archivi"; }
  fs::path dest() const { return tmp_.percorso() / "dest"; }
  fs::path profilo() const { return tmp_.percorso() / "profilo"; }
  fs::path memoria() const { return profilo() / ".claude" / "projects"; }

  // A manifest with one root "app" from C:\dev\app.
  static ManifestoLetto manifesto(const std::string& creato = "2024-05-31_18-07") {
    ManifestoLetto m = manifesto_di_prova(creato);
    m.radici = {RadiceLetta{"app", "C:\\dev\\app", std::nullopt, {}}};
    m.indice.clear();
    return m;
  }

  fs::path archivio(const std::string& nome, const CostruttoreTar& tar, const std::string& password = "") {
    const fs::path p = archivi() / nome;
    scrivi_archivio(p, tar.tar(), password);
    return p;
  }

  // The sandbox holds nothing but the three folders' own content.
  void nulla_fuori() const {
    for (const auto& p : contenuto(radice())) {
      const bool dentro = p == "archivi" || p == "dest" || p == "profilo" || p.rfind("archivi/", 0) == 0 ||
                          p.rfind("dest/", 0) == 0 || p.rfind("profilo/", 0) == 0;
      EXPECT_TRUE(dentro) << "written outside the destination: " << p;
    }
  }

 private:
  CartellaTemporanea tmp_;
  std::vector<std::optional<std::string>> salva_;
};

// Counts the openings of the writers' temporary files.
struct ContaTemporanei {
  std::shared_ptr<std::atomic<unsigned>> n = std::make_shared<std::atomic<unsigned>>(0);
  void attiva() {
    auto c = n;
    piattaforma::imposta_guasti_per_prova([c](piattaforma::OperazioneFile op, const fs::path& p) {
      if (op == piattaforma::OperazioneFile::apri && import::nome_temporaneo_degli_scrittori(piattaforma::testo_percorso(p.filename()))) ++*c;
      return std::optional<piattaforma::Guasto>{};
    });
  }
};

// The import run by the tests of its faults and of its one read: a fast
// work factor for encrypted archives, the fault hook cleared at the end,
// every program taken as installed.
class ProvaImportGuasti : public ProvaImport {
 protected:
  void SetUp() override {
    ProvaImport::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
  }
  void TearDown() override {
    piattaforma::imposta_guasti_per_prova({});
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    ProvaImport::TearDown();
  }
  Risultato<import::EsitoImport> importa(const fs::path& a, const std::string& password,
                                         const import::RichiestaImport& r = {}) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return import::ripristina_archivio(a, password, dest(), r, muto, o);
  }
};

}  // namespace parvex::test
