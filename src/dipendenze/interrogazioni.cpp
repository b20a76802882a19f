#include "dipendenze/interrogazioni.h"

namespace parvex {

std::optional<piattaforma::EsitoProcesso> interroga(std::string_view programma,
                                                     const std::vector<std::string>& argomenti) {
  const auto percorso = piattaforma::trova_in_path(programma);
  if (!percorso) return std::nullopt;
  piattaforma::OpzioniProcesso o;
  // Without a folder of our own the query is not run: a shared folder could
  // hold files that python would import.
  auto cartella = piattaforma::cartella_temporanea_utente();
  if (!cartella) return std::nullopt;
  o.cartella = std::move(*cartella);
  o.ambiente.emplace_back("PYTHONIOENCODING", "utf-8");
  auto esito = piattaforma::esegui_processo(*percorso, argomenti, o);
  if (!esito) return std::nullopt;
  return std::move(*esito);
}

bool strumento_presente(std::string_view nome) { return piattaforma::trova_in_path(nome).has_value(); }

}  // namespace parvex
