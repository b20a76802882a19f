#pragma once
// The program's preferences under its registry key, the first-run state and
// the default install folder. Every registry access of the program runs the
// registry tool (reg) and reads its output; this file owns that access.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comune/json.h"
#include "comune/risultato.h"
#include "piattaforma/piattaforma.h"

namespace parvex {

inline constexpr const char* CHIAVE_IMPOSTAZIONI = "HKCU\\Software\\ParvexZN";

// Runs reg with these arguments (or the replacement set for tests).
Risultato<piattaforma::EsitoProcesso> esegui_reg(const std::vector<std::string>& argomenti);

// Tests only: replaces the registry tool; an empty function puts it back.
using EsecutoreReg = std::function<Risultato<piattaforma::EsitoProcesso>(const std::vector<std::string>&)>;
void imposta_reg_per_prova(EsecutoreReg esecutore);

// From the output of "reg query": the last blank-separated word of the first
// line that contains `nome` (case-sensitive); nullopt when no line does.
std::optional<std::string> valore_da_uscita_reg(const std::string& uscita, const std::string& nome);

// The value `nome` of the settings key; nullopt when it cannot be read.
std::optional<std::string> leggi_valore_registro(const std::string& nome);

// Runs a reg command that writes; "registro_non_scrivibile: {}" with reg's
// error output, trimmed, or the reason it could not start.
Esito scrivi_registro(const std::vector<std::string>& argomenti);

// Writes `valore` as REG_SZ `nome` under `chiave` (any key), creating the key;
// "registro_non_scrivibile: {}" with reg's error output or the reason it
// could not start.
Esito scrivi_valore_registro(const std::string& chiave, const std::string& nome, const std::string& valore);

struct StatoAvvio {
  bool primo_avvio = true;
  bool installato = false;
  std::optional<std::string> lingua;  // "it", "en" or "es"
  std::string cartella;               // the default install folder
};
PARVEX_JSON_RECORD(StatoAvvio, primo_avvio, installato, lingua, cartella)
Json json_stato_avvio(const StatoAvvio& stato);

// What the front end needs at start; never fails.
StatoAvvio stato_avvio();

// The first-run choice to stay portable; the first failing write's error.
Esito scegli_portable(const std::string& lingua);

// LOCALAPPDATA\Programs\Parvex ZN (the user's data folder elsewhere); the
// user's temporary folder takes the data folder's place when there is none or
// it is not an absolute path.
std::filesystem::path cartella_installazione_predefinita();

}  // namespace parvex
