#pragma once
// JSON as the program writes it: keys in the order they were added, only the
// quotation mark, the backslash and control characters escaped (short forms
// for \b \t \n \f \r, else \u00xx in lower case), "/" and non-ASCII written as
// they are, invalid UTF-8 replaced by U+FFFD. The compact form has no blanks;
// the indented form two blanks per level and ": " between key and value.

#include <nlohmann/json.hpp>
#include <string>

namespace parvex {

using Json = nlohmann::ordered_json;

std::string json_compatto(const Json& valore);
std::string json_indentato(const Json& valore);

}  // namespace parvex
