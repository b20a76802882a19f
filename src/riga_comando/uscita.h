#pragma once
// What the command-line modes print.

#include <string>

#include "comune/json.h"
#include "comune/risultato.h"

namespace parvex::riga_comando {

inline constexpr int USCITA_OK = 0;
inline constexpr int USCITA_ERRORE = 1;
inline constexpr int USCITA_USO = 2;

// The result as JSON indented by two blanks and a line feed; exit code 0.
int stampa_risultato(const Json& risultato);
// "errore: {}" on standard error; exit code 1.
int stampa_errore(const std::string& testo);
// A usage line on standard error; exit code 2.
int stampa_uso(const std::string& riga);

// Prints a result or its error.
template <class T, class F>
int stampa(const Risultato<T>& r, F&& in_json) {
  if (!r.ok()) return stampa_errore(r.errore());
  return stampa_risultato(in_json(r.valore()));
}

}  // namespace parvex::riga_comando
