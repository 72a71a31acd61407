/*
 * Checks lower_unicode against the full Unicode lowercase mapping. The cases include mappings that
 * change length, context-dependent final sigma, and non-letters that must stay as they are. A
 * second test checks that invalid UTF-8 bytes are copied unchanged while the letters around them
 * are still lowered.
 */
#include "base/unicode_lower.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UnicodeLower, AppliesTheFullCaseMapping) {
  // Σ becomes ς only at the end of a word, before a space or at the end of the text, and σ
  // everywhere else.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"taboola", "taboola"},
      {"TaBoOlA ", "taboola "},
      {"\u00C0\u00C9\u00CE\u00D8", "\u00E0\u00E9\u00EE\u00F8"},
      {"\u0130stanbul", "i\u0307stanbul"},  // one letter becomes two code points
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u03A3\u0391\u03A3 \u03A3\u0391", "\u03C3\u03B1\u03C2 \u03C3\u03B1"},
      {"\u0414\u041E\u041C", "\u0434\u043E\u043C"},
      {"\u1E9E", "\u00DF"},  // capital sharp s
      {"\u4E2D 1-2_3", "\u4E2D 1-2_3"},
      {"\u2160", "\u2170"},  // Roman numeral one
  };
  for (const auto& [text, lower] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(base::lower_unicode(text), lower);
  }
}

TEST(UnicodeLower, KeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(base::lower_unicode("A\xFF"
                                "B"),
            "a\xFF"
            "b");
}

}  // namespace
