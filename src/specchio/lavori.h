#pragma once
// The drivers of the mirror's three jobs, as the command line and the
// window's commands run them: the preview, the run and the decryption. Each
// takes the texts its caller was given, clears the stop flag, writes the
// job's log lines and calls one operation of specchio.h.
// Errors: those of anteprima_verificata, esegui_specchio and
// decifra_specchio, unchanged.

#include <functional>
#include <string>
#include <vector>

#include "specchio/specchio.h"

namespace parvex::specchio {

struct ArgomentiAnteprimaSpecchio {
  std::vector<std::string> radici;
  std::string destinazione;
  bool con_cache = false;
  // The run to preview encrypts.
  bool cifra = false;
  // The counts line: the command writes it, the command line writes no line
  // of its own.
  bool registra = true;
  // The progress records; none when empty.
  std::function<void(const Avanzamento&)> avanzamento;
};

// What a run with the same arguments would do, or the refusal it would give.
Risultato<AnteprimaSpecchio> specchio_anteprima(const ArgomentiAnteprimaSpecchio& a);

struct ArgomentiSpecchio {
  std::vector<std::string> radici;
  std::string destinazione;
  bool con_cache = false;
  // Deletes in the copy what is gone from the roots.
  bool elimina = true;
  // Empty for a plain copy.
  std::string password;
  // The start and outcome lines.
  bool registra = true;
  std::function<void(const Avanzamento&)> avanzamento;
};

Risultato<EsitoSpecchio> specchio_esegui(const ArgomentiSpecchio& a);

struct ArgomentiDecifraSpecchio {
  std::string origine;
  std::string destinazione;
  std::string password;
  // The start and outcome lines.
  bool registra = true;
  std::function<void(const Avanzamento&)> avanzamento;
};

Risultato<EsitoSpecchio> specchio_decifra(const ArgomentiDecifraSpecchio& a);

}  // namespace parvex::specchio
