#pragma once
// A private world for the installation tests: the data folders point into a
// temporary folder, the registry tool is the settings-file stand-in on a file
// of its own (with refusals on demand), the running program is a small file,
// and everything is put back at the end.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installazione/eseguibile.h"
#include "installazione/installazione.h"
#include "installazione/preferenze.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/registro_sistema.h"
#include "registro/log.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::test {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Sets variables for the life of the object and restores them after.
class VariabiliProvvisorie {
 public:
  void imposta(const std::string& nome, std::optional<std::string> valore) {
    salvate_.emplace_back(nome, pf::variabile(nome));
    pf::imposta_variabile(nome, valore);
  }
  ~VariabiliProvvisorie() {
    for (auto it = salvate_.rbegin(); it != salvate_.rend(); ++it) pf::imposta_variabile(it->first, it->second);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> salvate_;
};

class AmbienteInstallazione : public ::testing::Test {
 protected:
  void SetUp() override {
    locale_ = t_.percorso() / "locale";
    roaming_ = t_.percorso() / "roaming";
    fs::create_directories(locale_);
    fs::create_directories(roaming_);
    var_.imposta("LOCALAPPDATA", pf::testo_percorso(locale_));
    var_.imposta("APPDATA", pf::testo_percorso(roaming_));
    file_registro_ = t_.percorso() / "registro.json";
    imposta_reg_per_prova([this](const std::vector<std::string>& a) -> Risultato<pf::EsitoProcesso> {
      {
        std::lock_guard<std::mutex> g(blocco_);
        chiamate_.push_back(a);
        if (rifiuta_ && rifiuta_(a)) {
          pf::EsitoProcesso e;
          e.codice = 1;
          e.errori = "ERROR: Access is denied.\r\n";
          return e;
        }
      }
      return pf::esegui_reg_su_file(file_registro_, a);
    });
    origine_ = t_.percorso() / "origine" / "parvex-sviluppo.exe";
    fs::create_directories(origine_.parent_path());
    ASSERT_TRUE(pf::scrivi_file_atomico(origine_, "programma di prova").ok());
    imposta_eseguibile_per_prova(origine_);
    svuota_log();
  }
  void TearDown() override {
    imposta_reg_per_prova({});
    imposta_eseguibile_per_prova(std::nullopt);
  }

  // Refuses, as reg does for a locked key, every call for which `f` is true.
  void rifiuta(std::function<bool(const std::vector<std::string>&)> f) {
    std::lock_guard<std::mutex> g(blocco_);
    rifiuta_ = std::move(f);
  }
  static std::function<bool(const std::vector<std::string>&)> rifiuta_se_contiene(std::string parola) {
    return [parola](const std::vector<std::string>& a) {
      for (const auto& x : a)
        if (x == parola) return true;
      return false;
    };
  }

  // reg's answers, through the stand-in without refusals.
 public:
  pf::EsitoProcesso reg(const std::vector<std::string>& a) {
    auto r = pf::esegui_reg_su_file(file_registro_, a);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : pf::EsitoProcesso{};
  }
  void pianta(const std::string& chiave, const std::string& nome, const std::string& dati) {
    ASSERT_EQ(reg({"add", chiave, "/v", nome, "/d", dati, "/f"}).codice, 0);
  }
  // The data of a value, read by the program's own reader of reg's output.
  std::optional<std::string> dato(const std::string& chiave, const std::string& nome) {
    const auto r = reg({"query", chiave, "/v", nome});
    if (r.codice != 0) return std::nullopt;
    return valore_da_uscita_reg(r.uscita, nome);
  }
  bool chiave_esiste(const std::string& chiave) { return reg({"query", chiave}).codice == 0; }

 protected:
  // The names written by "add ... /v NAME", in order, under `chiave`.
  std::vector<std::string> valori_scritti(const std::string& chiave) {
    std::lock_guard<std::mutex> g(blocco_);
    std::vector<std::string> out;
    for (const auto& a : chiamate_)
      if (a.size() > 3 && a[0] == "add" && a[1] == chiave && a[2] == "/v") out.push_back(a[3]);
    return out;
  }
  std::vector<std::vector<std::string>> chiamate() {
    std::lock_guard<std::mutex> g(blocco_);
    return chiamate_;
  }

  static std::vector<std::string> messaggi_log() {
    std::vector<std::string> m;
    for (const auto& v : leggi_log()) m.push_back("[" + v.livello + "] " + v.messaggio);
    return m;
  }

  CartellaTemporanea t_;
  VariabiliProvvisorie var_;
  fs::path locale_, roaming_, file_registro_, origine_;

 private:
  std::mutex blocco_;
  std::vector<std::vector<std::string>> chiamate_;
  std::function<bool(const std::vector<std::string>&)> rifiuta_;
};

}  // namespace parvex::test
