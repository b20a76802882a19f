#include "riconoscitori/testo_progetto.h"

#include "comune/utf8.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex {

std::optional<std::string> leggi_file_progetto(const std::filesystem::path& file) {
  auto contenuto = piattaforma::leggi_file_fino_a(file, MASSIMO_FILE_PROGETTO);
  if (contenuto) return std::move(*contenuto);
  if (contenuto.errore() == "file_troppo_grande")
    scrivi_log("avviso", "file di progetto oltre " + std::to_string(MASSIMO_FILE_PROGETTO >> 20) +
                             " MiB, non letto: " + piattaforma::testo_percorso(file));
  return std::nullopt;
}

std::optional<std::string> leggi_testo(const std::filesystem::path& file) {
  auto contenuto = leggi_file_progetto(file);
  if (!contenuto || !utf8_valido(*contenuto)) return std::nullopt;
  std::string t = std::move(*contenuto);
  if (t.size() >= 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
  return t;
}

std::optional<JsonProgetto> interpreta_json(std::string_view testo) {
  // nlohmann's parser keeps its own stack, but a value nested without bound
  // would still be costly to walk and to copy: refuse it while parsing.
  bool troppo_profondo = false;
  auto controlla = [&](int profondita, JsonProgetto::parse_event_t, JsonProgetto&) {
    if (static_cast<std::size_t>(profondita) > PROFONDITA_MASSIMA_JSON) troppo_profondo = true;
    return !troppo_profondo;
  };
  JsonProgetto valore = JsonProgetto::parse(testo.begin(), testo.end(), controlla, false);
  if (troppo_profondo || valore.is_discarded()) return std::nullopt;
  return valore;
}

}  // namespace parvex
