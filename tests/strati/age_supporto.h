#pragma once
// Helpers shared by the age layer's tests.

#include <cstdint>
#include <vector>

namespace parvex::strati::test_age {

// Deterministic bytes that do not compress (xorshift32).
inline std::vector<std::uint8_t> dati_di_prova(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  std::uint32_t x = 2463534242u;
  for (auto& b : d) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return d;
}

}  // namespace parvex::strati::test_age
