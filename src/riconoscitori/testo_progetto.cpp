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

namespace {

// Whether arrays and objects in a JSON text, counted outside its strings,
// are ever nested more than `limite` deep. One pass over the text, so that
// the parser runs without a callback: nlohmann's callback parser walks an
// object's members again at every member that closes, which for the
// 600,000 members a 4 MiB package.json can hold costs half an hour.
bool annidamento_oltre(std::string_view testo, std::size_t limite) {
  std::size_t aperti = 0;
  bool in_stringa = false, escape = false;
  for (const char c : testo) {
    if (in_stringa) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_stringa = false;
    } else if (c == '"') {
      in_stringa = true;
    } else if (c == '[' || c == '{') {
      if (++aperti > limite) return true;
    } else if ((c == ']' || c == '}') && aperti > 0) {
      --aperti;
    }
  }
  return false;
}

}  // namespace

std::optional<JsonProgetto> interpreta_json(std::string_view testo) {
  // A value nested without bound would be costly to walk and to copy:
  // refused before it is parsed.
  if (annidamento_oltre(testo, PROFONDITA_MASSIMA_JSON)) return std::nullopt;
  JsonProgetto valore = JsonProgetto::parse(testo.begin(), testo.end(), nullptr, false);
  if (valore.is_discarded()) return std::nullopt;
  return valore;
}

}  // namespace parvex
