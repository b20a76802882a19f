#pragma once
// What every fuzz target shares: the input as bytes and as text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace parvex::fuzz {

inline std::span<const std::uint8_t> byte(const std::uint8_t* d, std::size_t n) { return {d, n}; }
inline std::string_view testo(const std::uint8_t* d, std::size_t n) {
  return {reinterpret_cast<const char*>(d), n};
}

}  // namespace parvex::fuzz
