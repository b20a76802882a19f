#pragma once
// Writing a test's input files and reading what a run left.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "piattaforma/piattaforma.h"

namespace parvex::test {

// Writes `contenuto` to `p` whole, making the folders above it; a failure
// fails the test.
inline void scrivi(const std::filesystem::path& p, const std::string& contenuto) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(piattaforma::scrivi_file_atomico(p, contenuto).ok());
}

// Writes `contenuto` into `p` itself, made or emptied first, with the
// permissions a new file gets and no other name on the way (a name at the
// system's length limit works); a failure fails the test.
inline void scrivi_sul_posto(const std::filesystem::path& p, const std::string& contenuto) {
  std::filesystem::create_directories(p.parent_path());
  auto f = piattaforma::File::apri(p, piattaforma::File::Modo::crea_o_tronca);
  ASSERT_TRUE(f.ok()) << f.errore();
  ASSERT_TRUE(f->scrivi(contenuto.data(), contenuto.size()).ok());
  ASSERT_TRUE(f->chiudi().ok());
}

// The same, then the modification time `modificato` (seconds since 1970).
inline void scrivi_datato(const std::filesystem::path& p, const std::string& contenuto, std::uint64_t modificato) {
  scrivi_sul_posto(p, contenuto);
  ASSERT_TRUE(piattaforma::imposta_modificato(p, modificato).ok());
}

// Writes through the standard library, past the platform layer and any fault
// hook a test has put there, into the file a path names (a link's target
// too); nothing is checked.
inline void scrivi_testo(const std::filesystem::path& file, const std::string& testo) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream f(file, std::ios::binary);
  f << testo;
}

// Reads through the standard library, past the platform layer and any fault
// hook; a file that cannot be read gives the empty text.
inline std::string leggi_testo(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The whole of a file as the program reads it; the empty text when it
// cannot be read (a file not made reads as empty).
inline std::string leggi(const std::filesystem::path& p) {
  auto t = piattaforma::leggi_file(p);
  return t ? *t : std::string();
}

// The same, but a file that cannot be read gives "<illeggibile>", which no
// expected text equals, the empty one included.
inline std::string leggi_o_illeggibile(const std::filesystem::path& p) {
  auto t = piattaforma::leggi_file(p);
  return t ? *t : std::string("<illeggibile>");
}

// A file the test expects to find: one that cannot be read fails the test
// (naming the path) and gives the empty text.
inline std::string leggi_atteso(const std::filesystem::path& p) {
  auto t = piattaforma::leggi_file(p);
  EXPECT_TRUE(t.ok()) << piattaforma::testo_percorso(p);
  return t.ok() ? *t : std::string{};
}

}  // namespace parvex::test
