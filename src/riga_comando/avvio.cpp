#include "riga_comando/avvio.h"

#include <filesystem>
#include <system_error>

#include "installazione/installazione.h"
#include "riga_comando/archivio_da_aprire.h"
#include "riga_comando/modi.h"
#include "piattaforma/piattaforma.h"

namespace parvex {

namespace {

// A single argument that names an existing path and does not begin with "--"
// is the archive to open (the file association starts the program so).
void forse_archivio_da_aprire(const std::vector<std::string>& a) {
  if (a.size() != 2) return;
  const std::string& unico = a[1];
  if (unico.size() >= 2 && unico.compare(0, 2, "--") == 0) return;
  // Only what is there: a link counts by what it leads to, so a broken one
  // is not remembered.
  std::error_code ec;
  if (!std::filesystem::exists(piattaforma::percorso_da_testo(unico), ec)) return;
  ricorda_archivio_da_aprire(unico);
}

}  // namespace

int avvia(const std::vector<std::string>& argomenti) {
  // The uninstall entry runs the program with this switch; it wins over
  // everything else.
  for (const auto& a : argomenti) {
    if (a == "--disinstalla") {
      disinstalla();
      return 0;
    }
  }
  forse_archivio_da_aprire(argomenti);

  const riga_comando::Argomenti a(argomenti);
  if (auto codice = riga_comando::esegui_modo(a)) return *codice;

  // The window is not part of this build yet.
  piattaforma::scrivi_stderr("parvex: la finestra non è ancora disponibile; usa una modalità da riga di comando\n");
  return 1;
}

}  // namespace parvex
