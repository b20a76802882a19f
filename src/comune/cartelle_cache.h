#pragma once
// The build-cache folders: large, full of absolute paths, rebuilt by the
// project's own tools. The analysis measures them, the export and the mirror
// leave them out unless asked. Compared with a folder's own name exactly.

#include <string_view>

namespace parvex {

inline bool e_cartella_cache(std::string_view nome) {
  return nome == ".vite" || nome == "target" || nome == "__pycache__" || nome == "node_modules";
}

}  // namespace parvex
