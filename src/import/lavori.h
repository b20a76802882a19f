#pragma once
// The drivers of the jobs that read archives, as the command line and the
// window's commands run them: the inspection, the chain's resolution, and
// the import of one archive or of a whole chain. Each takes the texts its
// caller was given, writes the job's log lines and calls one operation.
// Errors: those of the operation, unchanged (esamina_archivio,
// risolvi_catena, ripristina_archivio, ripristina_catena).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "import/anteprima.h"
#include "import/catena.h"
#include "import/ripristino.h"
#include "registro/avanzamento.h"

namespace parvex::import {

struct ArgomentiIspezione {
  std::string archivio;
  std::string password;
  // The folder a restore would write into; none reports no overwrites.
  std::optional<std::string> destinazione;
  // The start line and the failure line: the command writes them, the
  // command line writes no line of its own.
  bool registra = true;
  // The largest manifest read, below the reader's own bound (the commands
  // answer whole and take less than the command line).
  std::optional<std::size_t> manifesto_massimo;
};

Risultato<AnteprimaArchivio> ispeziona_archivio(const ArgomentiIspezione& a);

// The inspection's answer as the commands give it, whole: compact, written
// from the compact manifest a piece at a time (its long lists are never held
// as JSON values). More than `massimo` bytes are refused with
// "manifesto_non_valido: {}", a failure of the inspection that `registra`
// logs as the inspection logs its own.
Risultato<std::string> testo_ispezione(const AnteprimaArchivio& anteprima, std::size_t massimo, bool registra);

struct ArgomentiCatena {
  std::string archivio;
  std::string password;
  // The password of the links that `password` does not open.
  std::optional<std::string> password_base;
  // The outcome line, success or failure.
  bool registra = true;
  std::optional<std::size_t> manifesto_massimo;
};

Risultato<std::vector<AnelloCatena>> catena_archivio(const ArgomentiCatena& a);

struct ArgomentiImport {
  std::string archivio;  // for a chain its newest archive
  std::string password;
  // A chain's: the password of the links that `password` does not open.
  std::optional<std::string> password_base;
  std::string destinazione;
  bool ripristina_memoria = false;
  bool sostituisci = false;
  // The start and outcome lines: the command writes them, the command line
  // writes no line of its own (the import's own lines are written either
  // way).
  bool registra = true;
  std::optional<std::size_t> manifesto_massimo;
  // The progress records; none when empty.
  std::function<void(const Avanzamento&)> avanzamento;
};

// The import of one archive; clears the stop flag when it begins (the
// import never tests it).
Risultato<EsitoImport> importa_archivio(const ArgomentiImport& a);
// The import of the chain that ends with the archive.
Risultato<EsitoImport> importa_catena(const ArgomentiImport& a);

}  // namespace parvex::import
