/*
 * Ties the .age extension to a program in the current user's registry through reg commands, and
 * searches their text output to learn what is set. The extension key names a ProgID, whose own
 * keys hold the icon and the open command. Writing stops at the first failure, while removal
 * carries on past one.
 */
#include "installazione/associazione.h"

#include <vector>

#include "installazione/eseguibile.h"
#include "installazione/preferenze.h"
#include "piattaforma/programma.h"
#include "registro/log.h"

namespace parvex {

namespace pf = piattaforma;

namespace {

// The default value of a key, reg's "/ve".
Esito scrivi_predefinito(const std::string& chiave, const std::string& dati) {
  return scrivi_registro({"add", chiave, "/ve", "/d", dati, "/f"});
}

}  // namespace

Esito scrivi_associazione(const std::string& eseguibile) {
  PARVEX_PROPAGA(scrivi_predefinito(CHIAVE_PROGID, "Backup Parvex"));
  PARVEX_PROPAGA(scrivi_predefinito(std::string(CHIAVE_PROGID) + "\\DefaultIcon", eseguibile + ",0"));
  // Both paths are quoted, so that a space in either does not split it into several arguments.
  PARVEX_PROPAGA(scrivi_predefinito(CHIAVE_COMANDO_APRI, "\"" + eseguibile + "\" \"%1\""));
  // Written last, so that a failure in an earlier step leaves the extension's key as it was.
  PARVEX_PROPAGA(scrivi_predefinito(CHIAVE_ESTENSIONE, PROGID_ARCHIVIO));
  scrivi_log("info", "associazione: .age -> " + eseguibile);
  return {};
}

Esito associa_file() {
  auto exe = eseguibile_in_uso();
  if (!exe) return exe.errore_da_passare();
  return scrivi_associazione(pf::testo_percorso(*exe));
}

Esito disassocia_file() {
  (void)esegui_reg({"delete", CHIAVE_PROGID, "/f"});
  // ".age" may have been taken over by another program since: its
  // association is not ours to remove.
  auto q = esegui_reg({"query", CHIAVE_ESTENSIONE, "/ve"});
  if (q && q->codice == 0) {
    const auto valore = valore_da_uscita_reg(pf::minuscole(q->uscita), pf::minuscole(PROGID_ARCHIVIO));
    if (valore && *valore == pf::minuscole(PROGID_ARCHIVIO)) (void)esegui_reg({"delete", CHIAVE_ESTENSIONE, "/f"});
  }
  scrivi_log("info", "associazione: rimossa");
  return {};
}

bool associazione_attiva() {
  std::vector<std::string> candidati;
  if (auto exe = eseguibile_in_uso()) candidati.push_back(pf::minuscole(pf::testo_percorso(*exe)));
  candidati.push_back(pf::minuscole(pf::testo_percorso(cartella_installazione_predefinita() / "parvex.exe")));
  auto r = esegui_reg({"query", CHIAVE_COMANDO_APRI, "/ve"});
  if (!r || r->codice != 0) return false;
  // The whole output is searched for each path instead of extracting the value; both sides are
  // lower-cased because Windows paths ignore letter case.
  const std::string uscita = pf::minuscole(r->uscita);
  for (const auto& c : candidati)
    if (!c.empty() && uscita.find(c) != std::string::npos) return true;
  return false;
}

}  // namespace parvex
