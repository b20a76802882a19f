/*
 * Derives names from paths and makes text usable as a name. A path ending in "." or ".." is
 * resolved first, so that its last component is a real one; a path with no such component, such as
 * a bare root, gives its own text with separators turned to dashes. Text is repaired to valid
 * UTF-8 before it is walked, because the walk relies on that.
 */
#include "archivio/nomi.h"

#include <system_error>

#include "comune/utf8.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

namespace parvex {
namespace {

// Walks the code points of valid UTF-8, handing each with its bytes.
template <class F>
void per_carattere(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    const char32_t c = decodifica_utf8(s, i, n);
    f(c, s.substr(i, n));
    i += n;
  }
}

}  // namespace

std::string trattini_al_posto_dei_separatori(std::string_view testo, std::u32string_view caratteri) {
  const std::string t = ripara_utf8(testo);
  std::string out;
  out.reserve(t.size());
  per_carattere(t, [&](char32_t c, std::string_view byte) {
    if (caratteri.find(c) != std::u32string_view::npos) out += '-';
    else out += byte;
  });
  return out;
}

namespace {

// The last component as a path library of the target system reads it:
// trailing separators and "." parts do not count.
std::filesystem::path ultimo_nome(const std::filesystem::path& cartella) {
  std::filesystem::path ultimo;
  for (const auto& parte : cartella.relative_path()) {
    if (parte.empty() || parte == ".") continue;
    ultimo = parte;
  }
  return ultimo;
}

}  // namespace

std::filesystem::path con_nome_proprio(const std::filesystem::path& cartella) {
  std::filesystem::path ultimo;
  for (const auto& parte : cartella.relative_path())
    if (!parte.empty()) ultimo = parte;
  // "foto/.." names nothing by itself and must be resolved, while "foto/" passes unchanged because
  // its empty last part was skipped.
  if (ultimo != "." && ultimo != "..") return cartella;
  std::error_code ec;
  const std::filesystem::path assoluto = std::filesystem::absolute(cartella, ec);
  if (ec) return cartella;
  std::filesystem::path vero = std::filesystem::weakly_canonical(assoluto, ec);
  // Purely textual fallback: "a/b/.." becomes "a/" even if b is a link leading elsewhere.
  if (ec) vero = assoluto.lexically_normal();
  return vero;
}

std::filesystem::path radice_assoluta(const std::filesystem::path& radice) {
  if (radice.empty() || piattaforma::percorso_con_nul(radice)) return radice;
  std::error_code ec;
  const std::filesystem::path assoluta = std::filesystem::absolute(radice, ec);
  if (ec) return radice;
  // Only a ".." needs the file system, since after a link it means the parent of the link's
  // target. Without one, links in the path stay as written.
  bool su = false;
  for (const auto& parte : assoluta.relative_path()) su = su || parte == "..";
  if (su) {
    std::filesystem::path vera = std::filesystem::weakly_canonical(assoluta, ec);
    return ec ? assoluta.lexically_normal() : vera;
  }
  return assoluta.lexically_normal();
}

std::string nome_sicuro(const std::filesystem::path& dato) {
  const std::filesystem::path cartella = con_nome_proprio(dato);
  const std::filesystem::path ultimo = ultimo_nome(cartella);
  if (!ultimo.empty() && ultimo != "..") return piattaforma::testo_percorso(ultimo);
  // For a root such as "C:\" the text becomes "C--" and is trimmed to "C"; "/" leaves only dashes
  // and gives an empty name.
  std::string s = trattini_al_posto_dei_separatori(piattaforma::testo_percorso(cartella), U":\\/");
  const auto a = s.find_first_not_of('-');
  if (a == std::string::npos) return "";
  const auto b = s.find_last_not_of('-');
  return s.substr(a, b - a + 1);
}

std::string pulisci_nome(std::string_view testo) {
  const std::string t = ripara_utf8(testo);
  std::string out;
  out.reserve(t.size());
  per_carattere(t, [&](char32_t c, std::string_view byte) {
    // Compared by code point, not byte: "É" contains the byte 0x89 but is no control character.
    const bool vietato = c == U'\\' || c == U'/' || c == U':' || c == U'*' || c == U'?' || c == U'"' ||
                         c == U'<' || c == U'>' || c == U'|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (vietato) out += '-';
    else out += byte;
  });
  return out;
}

}  // namespace parvex
