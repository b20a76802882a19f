#pragma once
// Test helpers of the dependency steps: a search path of our own (holding
// fake tools when a test writes them), a log folder of our own, a hold on
// the consoles' exit-code files, and a sink that records the events it is
// sent.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dipendenze/console.h"
#include "piattaforma/console.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex::test {

class AmbienteProva {
 public:
  AmbienteProva()
      : path_(piattaforma::variabile("PATH")), locale_(piattaforma::variabile("LOCALAPPDATA")) {
    std::filesystem::create_directories(strumenti());
    piattaforma::imposta_variabile("PATH", piattaforma::testo_percorso(strumenti()));
    piattaforma::imposta_variabile("LOCALAPPDATA", piattaforma::testo_percorso(t_.percorso() / "dati"));
  }
  ~AmbienteProva() {
    piattaforma::imposta_variabile("PATH", path_);
    piattaforma::imposta_variabile("LOCALAPPDATA", locale_);
  }

  const std::filesystem::path& radice() const { return t_.percorso(); }
  std::filesystem::path strumenti() const { return t_.percorso() / "bin"; }

  // A fake tool: a POSIX shell script on the search path (native tests only).
  void strumento(const std::string& nome, const std::string& corpo) const {
    const auto p = strumenti() / nome;
    std::ofstream(p, std::ios::binary) << "#!/bin/sh\n" << corpo << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }

 private:
  CartellaTemporanea t_;
  std::optional<std::string> path_, locale_;
};

// The messages of the log entries written since `dall_indice`.
inline std::vector<std::pair<std::string, std::string>> voci_da(std::size_t dall_indice) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto voci = leggi_log();
  for (std::size_t i = dall_indice; i < voci.size(); ++i) out.emplace_back(voci[i].livello, voci[i].messaggio);
  return out;
}

// Holds every opening of a console's exit-code file (this process's
// "parvex_esito_{pid}_{n}.txt" in the user's temporary folder) until the
// console has written its line, through the platform layer's test hook. A
// wait then reads the code on its first pass, before it looks at the work
// or at the console's process, so its outcome no longer depends on where
// the console stood when a pass came: the work done but the code not yet
// written (the wait ends without a code), or the code written and the
// process gone between the pass's two looks (no code either). The hook goes
// with the object.
class CodicePrimaDellAttesa {
 public:
  CodicePrimaDellAttesa() {
    auto temporanea = piattaforma::cartella_temporanea_utente();
    if (!temporanea) {
      ADD_FAILURE() << temporanea.errore();
      return;
    }
    const std::string inizio = "parvex_esito_" + std::to_string(piattaforma::id_processo()) + "_";
    piattaforma::imposta_guasti_per_prova(
        [cartella = *temporanea, inizio](piattaforma::OperazioneFile op,
                                         const std::filesystem::path& p) -> std::optional<piattaforma::Guasto> {
          if (op != piattaforma::OperazioneFile::apri || p.parent_path() != cartella ||
              piattaforma::testo_percorso(p.filename()).rfind(inizio, 0) != 0)
            return std::nullopt;
          // Read here without the platform layer, which would ask this hook
          // again. The bound only keeps a console that never writes from
          // holding the test for ever; the wait then goes on as it would.
          const auto fine = std::chrono::steady_clock::now() + std::chrono::minutes(5);
          while (std::chrono::steady_clock::now() < fine) {
            std::ifstream f(p, std::ios::binary);
            const std::string t((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (!t.empty() && t.back() == '\n') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          return std::nullopt;
        });
  }
  ~CodicePrimaDellAttesa() { piattaforma::imposta_guasti_per_prova({}); }
  CodicePrimaDellAttesa(const CodicePrimaDellAttesa&) = delete;
  CodicePrimaDellAttesa& operator=(const CodicePrimaDellAttesa&) = delete;
};

class EventiRegistrati : public DestinazioneEventi {
 public:
  void emetti(const std::string& nome, const Json& payload) override {
    std::lock_guard<std::mutex> l(m_);
    chiamate_.emplace_back(nome, json_compatto(payload));
  }
  std::vector<std::pair<std::string, std::string>> chiamate() {
    std::lock_guard<std::mutex> l(m_);
    return chiamate_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> chiamate_;
};

}  // namespace parvex::test
