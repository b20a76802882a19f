/*
 * Builds small values and compares the compact and indented output byte for byte, so key order,
 * escapes and blanks are all fixed.
 */
#include "comune/json.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

TEST(Json, EscapeEFormaCompatta) {
  Json j = Json::object();
  j["z"] = "a\"b\\c/d\be\tf\ng\fh\ri\x01j\x1f";
  j["a"] = "perché €";
  j["n"] = nullptr;
  j["v"] = Json::array();
  j["o"] = Json::object();
  j["u"] = std::uint64_t{18446744073709551615ull};
  EXPECT_EQ(json_compatto(j),
            "{\"z\":\"a\\\"b\\\\c/d\\be\\tf\\ng\\fh\\ri\\u0001j\\u001f\",\"a\":\"perché €\","
            "\"n\":null,\"v\":[],\"o\":{},\"u\":18446744073709551615}");
}

TEST(Json, FormaIndentata) {
  Json j = Json::object();
  j["percorso"] = "C:\\Users\\x";
  j["lista"] = Json::array({1, true});
  j["vuota"] = Json::array();
  EXPECT_EQ(json_indentato(j),
            "{\n  \"percorso\": \"C:\\\\Users\\\\x\",\n  \"lista\": [\n    1,\n    true\n  ],\n"
            "  \"vuota\": []\n}");
}

TEST(Json, Utf8NonValidoSostituito) {
  // The literal is split because b is a hexadecimal digit and would otherwise join the \xff
  // escape.
  Json j = std::string("a\xff" "b");
  EXPECT_EQ(json_compatto(j), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace parvex
