#pragma once
// Reading of project configuration files. These files come from outside the
// program, so every reader here is bounded: a document nested deeper than
// PROFONDITA_MASSIMA_JSON levels is refused instead of exhausting the stack.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "comune/utf8.h"

namespace parvex {

// Object members of a project file are visited in ascending byte order of
// their names, which is the order of this type.
using JsonProgetto = nlohmann::json;

inline constexpr std::size_t PROFONDITA_MASSIMA_JSON = 256;

// The most bytes a project file may hold to be read. Manifests and
// configuration files are kilobytes, the largest real ones a few hundred;
// past this a file is passed over, so that one made to be huge (a sparse
// gigabyte costs a repository a few megabytes) never fills the memory. Its
// parsed form stays within a few tens of megabytes.
inline constexpr std::uint64_t MASSIMO_FILE_PROGETTO = std::uint64_t{4} << 20;

// The file's bytes, at most MASSIMO_FILE_PROGETTO of them; nothing when it
// cannot be read, or when it holds more, which is logged as a warning that
// names it.
std::optional<std::string> leggi_file_progetto(const std::filesystem::path& file);

// The whole file (within the bound above) as UTF-8 text with one leading
// byte order mark dropped; nothing when it cannot be read, is larger, or is
// not valid UTF-8.
std::optional<std::string> leggi_testo(const std::filesystem::path& file);

// Parses JSON text; nothing on a parse error or a nesting deeper than
// PROFONDITA_MASSIMA_JSON.
std::optional<JsonProgetto> interpreta_json(std::string_view testo);

}  // namespace parvex
