#pragma once
// The restore guide: a short Markdown file beside every archive that tells a
// person how to bring the projects back on another PC.

#include <array>
#include <string>
#include <string_view>

#include "archivio/manifesto.h"

namespace parvex {

// The fixed texts of one language, numbered from 1: the guide's first 25,
// then those of a chain's archives (26 to 29) and of the memory (30).
struct TestiGuida {
  std::array<const char*, 30> t;
  const char* operator[](std::size_t numero) const { return t[numero - 1]; }  // 1-based
};

// "en" English, "es" Spanish, anything else Italian (compared whole and
// case-sensitive).
const TestiGuida& testi_guida(std::string_view lingua);

// The guide of an archive; `nome_archivio` is the archive's file name. Each
// sentence holds for that archive: the command restores the whole chain of
// an archive made against a base, naming every archive of it; the links, the
// memory and the build caches are spoken of where the archive has them or
// left them out; each root is shown where the command puts it.
std::string scrivi_guida(const Manifesto& manifesto, std::string_view nome_archivio, std::string_view lingua);

}  // namespace parvex
