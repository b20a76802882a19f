#pragma once
// The program's version and the check for a newer one on the maker's site.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "comune/json.h"

namespace parvex {

// The version the build names: the project's version in CMakeLists.txt, the
// one place it is written.
std::string versione();

struct InfoAggiornamento {
  bool disponibile = false;
  std::string qui;     // the running version
  std::string ultima;  // the published version as sent; "" after a failure
  std::string dove;    // an https:// download page
};
PARVEX_JSON_RECORD(InfoAggiornamento, disponibile, qui, ultima, dove)
Json json_info_aggiornamento(const InfoAggiornamento& info);

// The numeric parts of a version text ("v1.2.3-beta" -> 1, 2, 3, 0).
std::vector<std::uint32_t> parti_versione(const std::string& testo);
// True when `remota` is newer than `attuale`, part by part.
bool versione_piu_recente(const std::string& remota, const std::string& attuale);

// What a version document says, from its body; the no-update result when the
// body is not a JSON object with a string "versione".
InfoAggiornamento interpreta_documento_versione(const std::string& corpo);

// Asks the maker's endpoint; never fails (any failure reads as no update).
InfoAggiornamento controlla_aggiornamenti();

inline constexpr std::chrono::milliseconds LIMITE_CONTROLLO{6000};
inline constexpr const char* INDIRIZZO_VERSIONE = "https://www.meldrinova.com/parvex-zn/versione.json";
inline constexpr const char* PAGINA_DOWNLOAD = "https://www.meldrinova.com/parvex-zn/";

// Tests only: another endpoint, a test CA bundle and time limit. Settable from
// code alone, never from the environment or the command line; nullopt puts
// the build's settings back.
struct ImpostazioniControllo {
  std::string indirizzo;
  std::optional<std::filesystem::path> certificati_ca;
  std::chrono::milliseconds limite_tempo = LIMITE_CONTROLLO;
};
void imposta_controllo_per_prova(std::optional<ImpostazioniControllo> impostazioni);

}  // namespace parvex
