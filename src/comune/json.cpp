/*
 * Serialises JSON values to text, on one line or indented, replacing invalid UTF-8 instead of
 * throwing.
 */
#include "comune/json.h"

namespace parvex {

std::string json_compatto(const Json& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string json_indentato(const Json& v) {
  return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace parvex
