#include "base/unicode_trim.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  std::string trimmed;
};

const Case kCases[] = {
    {"", ""},
    {"shoes", "shoes"},
    {"  shoes \t\r\n", "shoes"},
    {"\v\f", ""},
    {"in side", "in side"},
    // Every multi-byte white-space character, at both ends.
    {"\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000x"
     "\u3000\u205F\u202F\u2029\u2028\u200A\u2005\u2000\u1680\u00A0\u0085",
     "x"},
    // Neighbours of white space that are not white space.
    {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space
    {"\u180Ex\uFEFF", "\u180Ex\uFEFF"},  // Mongolian vowel separator, BOM
    {"\u00A1caf\u00E9\u3001", "\u00A1caf\u00E9\u3001"},
    // Multi-byte letters whose last bytes equal those of a space are kept.
    {"\u2080", "\u2080"},
    {" \u4E2D\u6587 ", "\u4E2D\u6587"},
    // Invalid bytes stop the trimming and are kept.
    {" \xC2 ", "\xC2"},
    {"\x80\u00A0", "\x80"},
};

TEST(UnicodeTrim, TrimsWhiteSpaceCharactersAtBothEnds) {
  for (const auto& c : kCases) {
    EXPECT_EQ(base::trim_unicode_whitespace(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
