#pragma once
// Full Unicode lower case of UTF-8 text.

#include <string>
#include <string_view>

namespace parvex {

// `testo` (valid UTF-8) with every character in its Unicode lower case (the
// context rule of a word-final capital sigma aside: it always becomes σ).
std::string minuscole_unicode(std::string_view testo);

}  // namespace parvex
