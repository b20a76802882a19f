#pragma once
// The restore guide: a short Markdown file beside every archive that tells a
// person how to bring the projects back on another PC.

#include <array>
#include <string>
#include <string_view>

#include "archivio/manifesto.h"

namespace parvex {

// The 25 fixed texts of one language, in the order the guide uses them.
struct TestiGuida {
  std::array<const char*, 25> t;
  const char* operator[](std::size_t numero) const { return t[numero - 1]; }  // 1-based
};

// "en" English, "es" Spanish, anything else Italian (compared whole and
// case-sensitive).
const TestiGuida& testi_guida(std::string_view lingua);

// The guide of an archive; `nome_archivio` is the archive's file name.
std::string scrivi_guida(const Manifesto& manifesto, std::string_view nome_archivio, std::string_view lingua);

}  // namespace parvex
