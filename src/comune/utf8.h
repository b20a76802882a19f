#pragma once
// UTF-8 helpers shared by the whole program.

#include <string>
#include <string_view>

namespace parvex {

// A copy of `testo` in which every invalid UTF-8 sequence is replaced by
// U+FFFD (one replacement per maximal invalid subpart, as the Unicode
// standard recommends).
std::string ripara_utf8(std::string_view testo);

// True when `testo` is well-formed UTF-8.
bool utf8_valido(std::string_view testo);

// The longest prefix of `testo` of at most `massimo` bytes that ends on a
// whole character (`testo` is valid UTF-8).
std::string_view taglia_utf8(std::string_view testo, std::size_t massimo);

}  // namespace parvex

namespace parvex {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_da_utf16(std::u16string_view testo);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf16_da_utf8(std::string_view testo);

}  // namespace parvex

namespace parvex {

// The code point that starts at byte i of valid UTF-8, and its length in n.
char32_t decodifica_utf8(std::string_view testo, std::size_t i, std::size_t& n);
// `testo` without Unicode white space (the White_Space property) at either end.
std::string_view taglia_spazi(std::string_view testo);
// The first `n` characters (code points) of valid UTF-8.
std::string_view primi_caratteri(std::string_view testo, std::size_t n);

}  // namespace parvex
