#include "analisi/collegamenti.h"

#include <string_view>

#include "analisi/cammino.h"
#include "piattaforma/piattaforma.h"

namespace parvex::analisi {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

// The parts of a path that carry a name (no separators, no empty tail).
std::vector<NomeNativo> componenti(const fs::path& p) {
  std::vector<NomeNativo> out;
  for (const fs::path& c : p) {
    const NomeNativo& n = c.native();
    if (n.empty()) continue;
    if (n.size() == 1 && (n[0] == static_cast<NomeNativo::value_type>('/') || n[0] == fs::path::preferred_separator))
      continue;
    out.push_back(n);
  }
  return out;
}

bool lettera_di_unita(const NomeNativo& n) {
  if (n.size() != 2 || n[1] != static_cast<NomeNativo::value_type>(':')) return false;
  const auto c = n[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool componente_uguale(const NomeNativo& a, const NomeNativo& b, bool primo) {
  if (primo && pf::lettere_di_unita() && lettera_di_unita(a) && lettera_di_unita(b))
    return (a[0] | 0x20) == (b[0] | 0x20);
  return a == b;
}

}  // namespace

std::string testo_destinazione(const fs::path& destinazione) {
  const std::string t = pf::testo_percorso(destinazione);
  constexpr std::string_view prefisso = "\\\\?\\";
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (t.compare(i, prefisso.size(), prefisso) == 0) {
      i += prefisso.size();
    } else {
      out += t[i++];
    }
  }
  return out;
}

bool destinazione_interna(const fs::path& destinazione, const std::vector<fs::path>& radici) {
  const auto d = componenti(destinazione);
  for (const auto& radice : radici) {
    const auto r = componenti(radice);
    if (r.empty() || r.size() > d.size()) continue;
    bool uguale = true;
    for (std::size_t i = 0; i < r.size() && uguale; ++i) uguale = componente_uguale(r[i], d[i], i == 0);
    // "/a" and "a" have the same named parts; only one is absolute.
    if (uguale && radice.is_absolute() == destinazione.is_absolute() &&
        radice.has_root_directory() == destinazione.has_root_directory())
      return true;
  }
  return false;
}

bool stessa_cartella(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  fs::path x = fs::absolute(a, ec).lexically_normal();
  if (ec) return false;
  fs::path y = fs::absolute(b, ec).lexically_normal();
  if (ec) return false;
  if (!x.has_filename()) x = x.parent_path();
  if (!y.has_filename()) y = y.parent_path();
  return x == y;
}

}  // namespace parvex::analisi
