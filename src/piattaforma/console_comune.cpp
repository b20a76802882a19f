// The system-independent part of the console launcher.

#include "comune/utf8.h"
#include "piattaforma/console.h"

namespace parvex::piattaforma {

std::string base64_utf16le(std::string_view testo) {
  const std::u16string u = utf16_da_utf8(testo);
  std::string byte;
  byte.reserve(u.size() * 2);
  // Low byte first: "A" (U+0041) becomes the bytes 41 00.
  for (char16_t c : u) {
    byte += static_cast<char>(c & 0xFF);
    byte += static_cast<char>(c >> 8);
  }
  static const char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((byte.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < byte.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, byte.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = (v << 8) | (k < n ? static_cast<unsigned char>(byte[i + k]) : 0u);
    // n bytes fill n + 1 characters and "=" pads the rest. For "A", n is 2 and v is 0x410000,
    // which gives "QQA=". The cast to unsigned char above keeps bytes from 0x80 up from
    // sign-extending into v.
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alfabeto[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

}  // namespace parvex::piattaforma
