#pragma once
// Paths that hold a NUL character. Such a path names no file: the system
// reads a path only up to its first NUL, so it would stand for another one
// (a walk below it would list the same folder again at every depth). Every
// call of the platform layer that takes a path refuses one, with its own
// error code and the detail PERCORSO_CON_NUL, before the system sees it;
// callers that hand a path of the outside to the standard library's file
// functions ask first.

#include <filesystem>

namespace parvex::piattaforma {

inline bool percorso_con_nul(const std::filesystem::path& p) {
  return p.native().find(std::filesystem::path::value_type{0}) != std::filesystem::path::string_type::npos;
}
inline constexpr const char* PERCORSO_CON_NUL = "il percorso contiene un carattere NUL";

}  // namespace parvex::piattaforma
