// Windows: the registry tool is the system's own reg.exe, by absolute path.

#include "piattaforma/registro_sistema.h"

namespace parvex::piattaforma {

std::optional<fs::path> file_registro_sostitutivo() { return std::nullopt; }

Risultato<EsitoProcesso> esegui_reg(const std::vector<std::string>& argomenti) {
  const auto reg = strumento_di_sistema("reg");
  if (!reg) return errore("processo_non_avviabile", "reg.exe non trovato nella cartella di sistema");
  return esegui_processo(*reg, argomenti);
}

}  // namespace parvex::piattaforma
