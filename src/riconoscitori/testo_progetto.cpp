#include "riconoscitori/testo_progetto.h"

#include "comune/utf8.h"
#include "piattaforma/piattaforma.h"

namespace parvex {
namespace {

// Length of the Unicode white-space character at the start of `t`, 0 if none.
std::size_t spazio_iniziale(std::string_view t) {
  if (t.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(t[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (t.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(t[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;
  }
  if (t.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(t[1]), b2 = static_cast<unsigned char>(t[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return b2 >= 0x80 ? 3 : 0;                           // U+2000-200A, 2028, 2029, 202F
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the Unicode white-space character that ends `t`, 0 if none.
std::size_t spazio_finale(std::string_view t) {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n)
    if (spazio_iniziale(t.substr(t.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string_view taglia_spazi(std::string_view testo) {
  while (std::size_t n = spazio_iniziale(testo)) testo.remove_prefix(n);
  while (std::size_t n = spazio_finale(testo)) testo.remove_suffix(n);
  return testo;
}

std::optional<std::string> leggi_testo(const std::filesystem::path& file) {
  auto contenuto = piattaforma::leggi_file(file);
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
