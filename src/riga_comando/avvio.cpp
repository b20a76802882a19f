#include "riga_comando/avvio.h"

#include <filesystem>
#include <system_error>

#include "installazione/installazione.h"
#include "riga_comando/modi.h"
#include "piattaforma/piattaforma.h"

namespace parvex {

namespace {

// A single argument that names an existing path and does not begin with "--"
// is the archive to open (the file association starts the program so).
std::string archivio_da_aprire(const std::vector<std::string>& a) {
  if (a.size() != 2) return {};
  const std::string& unico = a[1];
  if (unico.size() >= 2 && unico.compare(0, 2, "--") == 0) return {};
  // Only what is there: a link counts by what it leads to, so a broken one
  // is not remembered.
  std::error_code ec;
  if (!std::filesystem::exists(piattaforma::percorso_da_testo(unico), ec)) return {};
  return unico;
}

}  // namespace

int errore_fatale(const std::string& messaggio) {
  piattaforma::scrivi_stderr(messaggio + "\n");
  return CODICE_ERRORE_FATALE;
}

int avvia(const std::vector<std::string>& argomenti, const AvvioFinestra& finestra) {
  // The uninstall entry runs the program with this switch; it wins over
  // everything else.
  for (const auto& a : argomenti) {
    if (a == "--disinstalla") {
      disinstalla();
      return 0;
    }
  }
  const riga_comando::Argomenti a(argomenti);
  if (auto codice = riga_comando::esegui_modo(a)) return *codice;

  if (!finestra) return errore_fatale("errore durante l'avvio di Parvex: la finestra non fa parte di questa build");
  return finestra(archivio_da_aprire(argomenti));
}

}  // namespace parvex
