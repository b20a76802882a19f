#pragma once
// Reading of project configuration files. These files come from outside the
// program, so every reader here is bounded: a document nested deeper than
// PROFONDITA_MASSIMA_JSON levels is refused instead of exhausting the stack.

#include <cstddef>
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

// The whole file as UTF-8 text with one leading byte order mark dropped;
// nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> leggi_testo(const std::filesystem::path& file);

// Parses JSON text; nothing on a parse error or a nesting deeper than
// PROFONDITA_MASSIMA_JSON.
std::optional<JsonProgetto> interpreta_json(std::string_view testo);

}  // namespace parvex
