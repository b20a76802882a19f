#pragma once
// Building small folder trees for the analysis tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "piattaforma/piattaforma.h"

namespace parvex::analisi::test_albero {

namespace fs = std::filesystem;

// A file with `byte` bytes of content, its folders created first.
inline void file(const fs::path& p, std::size_t byte = 1) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // A plain write: the atomic writer's flush to disk would make big trees slow.
  auto f = piattaforma::File::apri(p, piattaforma::File::Modo::crea_o_tronca);
  ASSERT_TRUE(f.ok()) << p << ": " << f.errore();
  const std::string dati(byte, 'x');
  ASSERT_TRUE(f->scrivi(dati.data(), dati.size()).ok());
  ASSERT_TRUE(f->chiudi().ok());
}

inline void cartella(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  ASSERT_FALSE(ec) << p;
}

}  // namespace parvex::analisi::test_albero
