#include "scorer/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string pattern;
  std::string text;
  bool matches;
};

void check(const Case& c) {
  SCOPED_TRACE(testing::PrintToString(c.pattern) + " on " + testing::PrintToString(c.text));
  const auto pattern = scorer::Pattern::compile(c.pattern);
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->matches(c.text), c.matches);
}

TEST(Pattern, WordCharacters) {
  const Case cases[] = {
      {R"(^\w+$)", "abc_19", true},
      {R"(^\w+$)", "e\u0301", true},          // a combining mark
      {R"(^\w+$)", "\u2764\uFE0F", false},    // the heart is a symbol
      {R"(^\w+$)", "\uFE0F", true},           // variation selector: a mark
      {R"(^\w+$)", "a\u203Fb", true},         // connector punctuation
      {R"(^\w+$)", "a\u200Cb\u200Dc", true},  // join controls
      {R"(^\w+$)", "\u24B6\u2160", true},     // alphabetic symbol and letter number
      {R"(^\w+$)", "\u0663\uFF15", true},     // decimal digits
      {R"(^\w$)", "\u00B2", false},           // other numbers are not
      {R"(^\w$)", "\u00BD", false},           //
      {R"(^\w$)", "\u200B", false},           // zero width space
      {R"(^[\w.]+$)", "a.\u0301", true},      // inside a class
      {R"(^[^\w]$)", "\u00B2", true},         //
      {R"(^[]\w]+$)", "]e\u0301", true},      // ']' first in a class is a member
      {R"(^[\b]$)", "\b", true},              // a backspace in a class
  };
  for (const Case& c : cases) check(c);
}

TEST(Pattern, WhiteSpaceAndDigits) {
  const Case cases[] = {
      {R"(^\s+$)", " \t\n\r\f\v", true},
      {R"(^\s+$)", "\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", true},
      {R"(^\s$)", "\u180E", false},  // Mongolian vowel separator
      {R"(^\s$)", "\u200B", false},
      {R"(^[\s-]+$)", "-\u2028-", true},
      {R"(^[\s-]+$)", "-\u180E", false},
      {R"(^\d+$)", "09\u0663\uFF15", true},
      {R"(^\d$)", "\u00B2", false},
      {R"(^\d$)", "\u2160", false},
  };
  for (const Case& c : cases) check(c);
}

// A boundary before what surely begins with a word character is written
// more cheaply than others; both must keep the meaning of \b.
TEST(Pattern, WordBoundaries) {
  const Case cases[] = {
      {R"(\bfree\b)", "free", true},
      {R"(\bfree\b)", "a free gift", true},
      {R"(\bfree\b)", "freedom", false},
      {R"(\bfree\b)", "carefree", false},
      {R"(\bfree\b)", "free\u0301", false},
      {R"(\bfree\b)", "\u2764\uFE0Ffree", false},
      {R"(\bfree\b)", "\u2764free", true},
      {R"(\bfree\b)", "free\u00BD", true},
      {R"(\bfree\b)", "x\u200Dfree", false},
      {R"(\b(ab|\d))", "xab", false},
      {R"(\b(ab|\d))", "-ab", true},
      {R"(\b(ab|\d))", "x5", false},
      {R"(\b(ab|\d))", "\u00B25", true},
      {R"(\b(x(y|z)|w))", "qxz", false},
      {R"(\b(x(y|z)|w))", ".xz", true},
      {R"(\bk)", "\u212A", true},  // Kelvin sign, a case partner of k
      {R"(\bk)", "a\u212A", false},
      // What follows may begin with a character that is no word character:
      // a boundary then also stands after a word.
      {R"(\b\.x)", "a.x", true},
      {R"(\b\.x)", " .x", false},
      {R"(\b(a|\.))", "z.", true},
      {R"(\bx?\.)", "z.", true},
      {R"(\b\d*\.)", "z.", true},
      {R"(\b(?:a|\.))", "z.", true},
      {R"(\b([)|]a|b))", "z)a", true},
      {R"(\b[a.])", "z.", true},
      {R"(a\b)", "a.", true},
      {R"(a\b)", "ab", false},
      {R"(a\b)", "a\u0301", false},
      {R"(5\b)", "5\u00B2", true},
  };
  for (const Case& c : cases) check(c);
}

TEST(Pattern, CaseFolding) {
  check({R"(^stra(ss|ß)e$)", "STRASSE", true});
  check({"^caf\u00E9$", "CAF\u00C9", true});
  check({R"(^(?i)sk$)", "\u017F\u212A", true});
}

TEST(Pattern, TextThatDoesNotCompile) {
  EXPECT_FALSE(scorer::Pattern::compile("(a"));
  EXPECT_FALSE(scorer::Pattern::compile(R"(\p{NoSuchProperty})"));
  // The negated classes would be PCRE2's own: refused rather than mixed.
  for (const char* text : {R"(\W)", R"(\S)", R"(\D)", R"(\B)", R"(a[\S])"}) {
    EXPECT_FALSE(scorer::Pattern::compile(text)) << text;
  }
  EXPECT_TRUE(scorer::Pattern::compile(R"(\\W)"));  // a backslash, then W
}

}  // namespace
