/*
 * Checks, repairs, cuts and converts UTF-8 text held in byte strings. One strict scanner,
 * sequenza, decides what a well-formed sequence is, and both the check and the repair step through
 * the text with it. The decoder checks nothing: trimming and counting rely on their callers for
 * valid input, while utf16_da_utf8 repairs its input first. The functions share no state. Those
 * that return a string_view return a part of the argument's own bytes, so the result lives only as
 * long as those bytes do.
 */
#include "comune/utf8.h"

#include <cstdint>
#include <cstring>

namespace parvex {
namespace {

// Length of the valid sequence starting at i, or 0 and the length of the
// maximal invalid subpart in `scarto`.
std::size_t sequenza(std::string_view s, std::size_t i, std::size_t& scarto) {
  // Plain char may be signed, so every byte goes through an unsigned type before it is compared
  // with a range.
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  scarto = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  // Only the second byte has limits that depend on the first: E0 and F0 raise the minimum to shut
  // out overlong forms, ED lowers the maximum to shut out surrogates, and F4 lowers it to stop at
  // U+10FFFF.
  std::uint8_t min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) min2 = 0xA0;
    if (c == 0xED) max2 = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) { scarto = k; return 0; }
    const std::uint8_t d = b(i + k);
    const std::uint8_t lo = (k == 1) ? min2 : 0x80, hi = (k == 1) ? max2 : 0xBF;
    // The bytes before k fitted, so they are dropped together: E2 82 41 gives scarto 2, and 41 is
    // then read again as a character of its own.
    if (d < lo || d > hi) { scarto = k; return 0; }
  }
  return n;
}

}  // namespace

std::string ripara_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t scarto;
    const std::size_t n = sequenza(s, i, scarto);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // scarto is at least 1 whenever sequenza returns 0, so the loop moves forward on bad input
      // too.
      i += scarto;
    }
  }
  return out;
}

bool utf8_valido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of bytes below 0x80, most of most names and texts, eight at a
    // time.
    for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
      std::memcpy(&w, s.data() + i, sizeof w);
      // A set high bit leaves i at the start of this block; the scanner takes one character and
      // the block test starts again after it.
      if (w & 0x8080808080808080ull) break;
    }
    if (i == s.size()) break;
    std::size_t scarto;
    const std::size_t n = sequenza(s, i, scarto);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string_view taglia_utf8(std::string_view s, std::size_t massimo) {
  if (s.size() <= massimo) return s;
  // s[fine] is the first byte left out, and it exists because the text is longer than massimo.
  // With "aé" (61 C3 A9) and massimo 2, s[2] is a continuation byte, so fine drops to 1 and only
  // "a" is kept.
  std::size_t fine = massimo;
  // Step back over continuation bytes to the start of the cut character.
  while (fine > 0 && (static_cast<std::uint8_t>(s[fine]) & 0xC0) == 0x80) --fine;
  return s.substr(0, fine);
}

}  // namespace parvex

namespace parvex {
namespace {
void metti_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::string utf8_da_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      metti_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      metti_utf8(out, 0xFFFD);
    } else {
      metti_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf16_da_utf8(std::string_view testo) {
  // The decoder trusts its input, so the repair has to come before the loop.
  const std::string s = ripara_utf8(testo);
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    char32_t c = decodifica_utf8(s, i, n);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace parvex

namespace parvex {
namespace {

bool spazio(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

char32_t decodifica_utf8(std::string_view s, std::size_t i, std::size_t& n) {
  const auto b = static_cast<unsigned char>(s[i]);
  n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut short by the end of the text is decoded from the bytes that are there, so no
  // read goes past the end. The caller guarantees i < s.size().
  if (i + n > s.size()) n = s.size() - i;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

std::string_view taglia_spazi(std::string_view s) {
  std::size_t inizio = 0;
  while (inizio < s.size()) {
    std::size_t n;
    if (!spazio(decodifica_utf8(s, inizio, n))) break;
    inizio += n;
  }
  std::size_t fine = s.size();
  while (fine > inizio) {
    // Going backwards, the lead byte of the last character has to be found before it can be
    // decoded; the search stops at inizio.
    std::size_t a = fine - 1;
    while (a > inizio && (static_cast<unsigned char>(s[a]) & 0xC0) == 0x80) --a;
    std::size_t n;
    if (!spazio(decodifica_utf8(s, a, n))) break;
    fine = a;
  }
  return s.substr(inizio, fine - inizio);
}

std::string_view primi_caratteri(std::string_view s, std::size_t quanti) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < quanti && i < s.size(); ++k) {
    std::size_t n;
    decodifica_utf8(s, i, n);
    i += n;
  }
  return s.substr(0, i);
}

}  // namespace parvex
