#pragma once
// Writing a test's input files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "piattaforma/piattaforma.h"

namespace parvex::test {

// Writes `contenuto` to `p` whole, making the folders above it; a failure
// fails the test.
inline void scrivi(const std::filesystem::path& p, const std::string& contenuto) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(piattaforma::scrivi_file_atomico(p, contenuto).ok());
}

}  // namespace parvex::test
