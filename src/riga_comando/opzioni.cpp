/*
 * Looks options up by scanning the stored arguments in order; the value and list lookups both
 * start from the index of the first occurrence.
 */
#include "riga_comando/opzioni.h"

namespace parvex::riga_comando {

std::optional<std::size_t> Argomenti::posizione(std::string_view opzione) const {
  for (std::size_t i = 0; i < a_.size(); ++i)
    if (a_[i] == opzione) return i;
  return std::nullopt;
}

std::optional<std::string> Argomenti::valore(std::string_view opzione) const {
  const auto p = posizione(opzione);
  // With three arguments and the option last, *p is 2 and 2 + 1 >= 3 returns before a_[3] is read.
  if (!p || *p + 1 >= a_.size()) return std::nullopt;
  return a_[*p + 1];
}

std::vector<std::string> Argomenti::lista(std::string_view opzione) const {
  const auto p = posizione(opzione);
  if (!p) return {};
  return std::vector<std::string>(a_.begin() + static_cast<std::ptrdiff_t>(*p + 1), a_.end());
}

std::optional<std::string> Argomenti::prima_fra(std::initializer_list<std::string_view> opzioni) const {
  // Arguments form the outer loop, so their order decides, not that of `opzioni`.
  for (const auto& a : a_)
    for (auto o : opzioni)
      if (a == o) return a;
  return std::nullopt;
}

}  // namespace parvex::riga_comando
