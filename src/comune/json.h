#pragma once
// JSON as the program writes it: keys in the order they were added, only the
// quotation mark, the backslash and control characters escaped (short forms
// for \b \t \n \f \r, else \u00xx in lower case), "/" and non-ASCII written as
// they are, invalid UTF-8 replaced by U+FFFD. The compact form has no blanks;
// the indented form two blanks per level and ": " between key and value.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace parvex {

using Json = nlohmann::ordered_json;

std::string json_compatto(const Json& valore);
std::string json_indentato(const Json& valore);

}  // namespace parvex

// A record's JSON form, declared once beside the record: an object with the
// named fields as keys, in the order given. Written next to the struct, in
// its namespace; nested records, lists, pairs (two-element arrays), maps and
// optionals (null when empty) follow their own declarations.
#define PARVEX_JSON_RECORD(Tipo, ...)                                           \
  inline void to_json(::parvex::Json& nlohmann_json_j, const Tipo& nlohmann_json_t) { \
    nlohmann_json_j = ::parvex::Json::object();                                 \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))    \
  }

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& valore) {
    if (valore)
      j = *valore;
    else
      j = nullptr;
  }
};
}  // namespace nlohmann
