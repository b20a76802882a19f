/*
 * Compares entry names in the system's native form and turns full paths into text relative to a
 * root. Matches are exact, so letter case counts even where the file system ignores it. Text
 * conversion happens only when a path is written out.
 */
#include "analisi/cammino.h"

#include <algorithm>

namespace parvex::analisi {

NomeNativo nativo(std::string_view ascii) { return NomeNativo(ascii.begin(), ascii.end()); }

InsiemeNomi::InsiemeNomi(std::initializer_list<const char*> nomi) {
  for (const char* n : nomi) nomi_.push_back(nativo(n));
}

bool InsiemeNomi::contiene(const fs::path& nome) const {
  const auto& n = nome.native();
  return std::any_of(nomi_.begin(), nomi_.end(), [&](const NomeNativo& x) { return x == n; });
}

bool nome_uguale(const fs::path& nome, const NomeNativo& atteso) { return nome.native() == atteso; }

bool finisce_con(const fs::path& nome, const NomeNativo& coda) {
  const auto& n = nome.native();
  // The size test comes first because the unsigned subtraction would wrap for a name shorter than
  // the suffix.
  return n.size() >= coda.size() && n.compare(n.size() - coda.size(), coda.size(), coda) == 0;
}

namespace {
// Also true for an empty string, which lets relativo_testo drop the part left by a trailing
// separator.
bool solo_separatori(const NomeNativo& s) {
  return std::all_of(s.begin(), s.end(), [](auto c) {
    return c == static_cast<decltype(c)>('/') || c == fs::path::preferred_separator;
  });
}
}  // namespace

std::string relativo_testo(const fs::path& radice, const fs::path& completo, char separatore) {
  const auto& r = radice.native();
  const auto& c = completo.native();
  if (c.size() < r.size() || c.compare(0, r.size(), r) != 0)
    return piattaforma::testo_percorso(completo);
  // With root C:\p, C:\p\a\b leaves \a\b, which gives a/b when the separator is '/'.
  const fs::path resto(c.substr(r.size()));
  std::string out;
  for (const fs::path& parte : resto) {
    if (solo_separatori(parte.native())) continue;  // the leading separator, or an empty tail
    if (!out.empty()) out += separatore;
    out += piattaforma::testo_percorso(parte);
  }
  // Nothing is left when both paths are the same, so the whole path is returned.
  return out.empty() ? piattaforma::testo_percorso(completo) : out;
}

const InsiemeNomi& nomi_non_percorsi() {
  static const InsiemeNomi n{".git", ".vite", "target", "__pycache__", "node_modules"};
  return n;
}

}  // namespace parvex::analisi
