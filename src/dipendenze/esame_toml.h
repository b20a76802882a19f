#pragma once
// The check that keeps a pyproject.toml away from the TOML library where the
// library's reading of it is undefined.

#include <string_view>

namespace parvex {

// Whether a TOML text is not UTF-8 or holds a non-ASCII character where the
// TOML library would ask whether it is white space (outside strings and
// comments as the library reads them, and after a backslash in a multi-line
// basic string): such a text is never handed to it.
bool toml_da_non_leggere(std::string_view testo);

}  // namespace parvex
