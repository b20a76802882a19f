#pragma once
// Test helpers of the dependency steps: a search path of our own (holding
// fake tools when a test writes them), a log folder of our own, and a sink
// that records the events it is sent.

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dipendenze/console.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "supporto/cartella_temporanea.h"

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

inline void scrivi(const std::filesystem::path& p, const std::string& testo) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << testo;
}

// The messages of the log entries written since `dall_indice`.
inline std::vector<std::pair<std::string, std::string>> voci_da(std::size_t dall_indice) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto voci = leggi_log();
  for (std::size_t i = dall_indice; i < voci.size(); ++i) out.emplace_back(voci[i].livello, voci[i].messaggio);
  return out;
}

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
