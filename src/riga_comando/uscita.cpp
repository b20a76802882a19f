/*
 * Writes a mode's outcome, result to standard output and messages to standard error, and returns
 * the matching exit code for the caller to pass on.
 */
#include "riga_comando/uscita.h"

#include "piattaforma/piattaforma.h"

namespace parvex::riga_comando {

int stampa_risultato(const Json& risultato) {
  piattaforma::scrivi_stdout(json_indentato(risultato) + "\n");
  return USCITA_OK;
}

int stampa_errore(const std::string& testo) {
  piattaforma::scrivi_stderr("errore: " + testo + "\n");
  return USCITA_ERRORE;
}

int stampa_uso(const std::string& riga) {
  piattaforma::scrivi_stderr(riga + "\n");
  return USCITA_USO;
}

}  // namespace parvex::riga_comando
