// POSIX: the registry of the current user is the stand-in's settings file.

#include "piattaforma/registro_sistema.h"

namespace parvex::piattaforma {

std::optional<fs::path> file_registro_sostitutivo() {
  auto roaming = cartella_dati_roaming();
  if (!roaming || !roaming->is_absolute()) return std::nullopt;
  return *roaming / "Parvex ZN" / "registro.json";
}

Risultato<EsitoProcesso> esegui_reg(const std::vector<std::string>& argomenti) {
  const auto file = file_registro_sostitutivo();
  if (!file) return errore("processo_non_avviabile", "nessuna cartella delle impostazioni dell'utente");
  return esegui_reg_su_file(*file, argomenti);
}

}  // namespace parvex::piattaforma
