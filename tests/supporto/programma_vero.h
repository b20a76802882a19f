#pragma once
// The real executable run from a test's own folder, as a user runs it, with
// its log, settings and profile kept in that folder. Native builds only: the
// executable is the one built beside the tests (PARVEX_ESEGUIBILE).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comune/json.h"
#include "piattaforma/piattaforma.h"

namespace parvex::test {

using AmbienteProgramma = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The variables that put the program's data folders and the user's profile
// inside `cartella`, so that a run never reads or writes the machine's own.
inline AmbienteProgramma ambiente_nella_cartella(const std::filesystem::path& cartella) {
  return {{"LOCALAPPDATA", piattaforma::testo_percorso(cartella / "locale")},
          {"USERPROFILE", piattaforma::testo_percorso(cartella / "profilo")},
          {"APPDATA", piattaforma::testo_percorso(cartella / "roaming")}};
}

// The program run in `cartella` (relative paths among the arguments are read
// against it) with `ambiente`: its answer, read as JSON. A run that fails,
// or ends with a code other than 0, fails the test and answers null.
inline Json parvex_json(const std::filesystem::path& cartella, const AmbienteProgramma& ambiente,
                        const std::vector<std::string>& argomenti) {
  piattaforma::OpzioniProcesso o;
  o.cartella = cartella;
  o.ambiente = ambiente;
  auto r = piattaforma::esegui_processo(PARVEX_ESEGUIBILE, argomenti, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.errore());
  if (!r) return Json();
  EXPECT_EQ(r->codice, 0) << r->errori;
  if (r->codice != 0) return Json();
  return Json::parse(r->uscita);
}

}  // namespace parvex::test
