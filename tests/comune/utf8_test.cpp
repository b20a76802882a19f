/*
 * Compares repair, cutting and UTF-16 conversion with fixed bytes. Broken input is not refused:
 * each bad part gives way to a replacement character.
 */
#include "comune/utf8.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// The three UTF-8 bytes of U+FFFD.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8, Riparazione) {
  const struct {
    std::string dentro, fuori;
  } casi[] = {
      {"abc", "abc"},
      {"caff\xC3\xA8", "caff\xC3\xA8"},
      {"a\xFF" "b", "a" + FFFD + "b"},
      {"\xE2\x82", FFFD},                        // truncated: one replacement
      {"\xC0\xAF", FFFD + FFFD},                 // overlong
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},      // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji
  };
  for (const auto& c : casi) {
    EXPECT_EQ(ripara_utf8(c.dentro), c.fuori);
    // A text is valid exactly when repair leaves it unchanged.
    EXPECT_EQ(utf8_valido(c.dentro), c.dentro == c.fuori);
  }
}

TEST(Utf8, TaglioSuCarattereIntero) {
  const std::string s = "ab\xC3\xA8" "c";  // a b è c
  // The è fills bytes 2 and 3, so a limit of 3 would split it and the cut falls back to 2.
  EXPECT_EQ(taglia_utf8(s, 3), "ab");
  EXPECT_EQ(taglia_utf8(s, 4), "ab\xC3\xA8");
  EXPECT_EQ(taglia_utf8(s, 10), s);
}

TEST(Utf8, Utf16AndataERitorno) {
  const std::string s = "C:\\Users\\Jos\xC3\xA9\\\xF0\x9F\x98\x80";
  const std::u16string u = utf16_da_utf8(s);
  EXPECT_EQ(u, u"C:\\Users\\José\\😀");
  EXPECT_EQ(utf8_da_utf16(u), s);
  // A high surrogate followed by b has no partner, so it alone is replaced.
  const char16_t solitario[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf8_da_utf16(solitario), "a" + FFFD + "b");
}

}  // namespace
}  // namespace parvex
