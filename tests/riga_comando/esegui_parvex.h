#pragma once
// The real executable run as a user runs it: in a test's own folder, with its
// log and profile there, output and exit code captured.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex {

struct Uscita {
  int codice;
  std::string out, err;
};

inline Uscita parvex(const std::vector<std::string>& argomenti, const std::optional<std::filesystem::path>& cartella = {},
                     std::vector<std::pair<std::string, std::optional<std::string>>> ambiente = {}) {
  piattaforma::OpzioniProcesso o;
  o.cartella = cartella;
  o.ambiente = std::move(ambiente);
  auto r = piattaforma::esegui_processo(PARVEX_ESEGUIBILE, argomenti, o);
  EXPECT_TRUE(r.ok());
  if (!r) return {-1, "", ""};
  return {r->codice, r->uscita, r->errori};
}

class RigaDiComando : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the profile of the child go to this test's folder; it never
    // reaches a desktop, so a start that would open the window fails at once.
    ambiente_ = {{"LOCALAPPDATA", piattaforma::testo_percorso(t_.percorso() / "locale")},
                 {"USERPROFILE", piattaforma::testo_percorso(t_.percorso() / "profilo")},
                 {"APPDATA", piattaforma::testo_percorso(t_.percorso() / "roaming")},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  }
  Uscita esegui(const std::vector<std::string>& a) { return parvex(a, t_.percorso(), ambiente_); }
  test::CartellaTemporanea t_;
  std::vector<std::pair<std::string, std::optional<std::string>>> ambiente_;
};

}  // namespace parvex
