#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  bool valid;
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
};

// Padding puts the interesting bytes past the eight-byte ASCII steps.
const std::string kPad = "0123456789abcdefghij";

const Case kCases[] = {
    {"", true},
    {kPad + kPad + "plain ascii", true},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
    {kPad + "\xC3\xA9" + kPad + "\xE2\x82\xAC", true},
    {"\x80", false, 0, 1},                 // lone continuation byte
    {"\xC0\x80", false, 0, 1},             // overlong lead
    {"\xF5\x80\x80\x80", false, 0, 1},     // lead beyond U+10FFFF
    {"\xE0\x80\x80", false, 0, 1},         // overlong three-byte form
    {"\xED\xA0\x80", false, 0, 1},         // surrogate
    {"\xF4\x90\x80\x80", false, 0, 1},     // above U+10FFFF
    {"ab\xE2\x82x", false, 2, 2},          // broken after two bytes
    {"\xF0\x9F\x98x", false, 0, 3},        // broken after three bytes
    {kPad + "\xFF" + kPad, false, 20, 1},  // found after the ASCII steps
    {"ab\xC3", false, 2, 0},               // text ends inside a sequence
    {kPad + "\xF0\x9F\x98", false, 20, 0},
};

TEST(Utf8, ChecksEveryCase) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto error = base::check_utf8(c.text);
    ASSERT_EQ(!error, c.valid);
    if (error) {
      EXPECT_EQ(error->valid_up_to, c.valid_up_to);
      EXPECT_EQ(error->error_len, c.error_len);
    }
  }
}

TEST(Utf8, DescribesInvalidAndIncompleteSequences) {
  EXPECT_EQ(base::describe({2, 1}), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(base::describe({7, 3}), "invalid utf-8 sequence of 3 bytes from index 7");
  EXPECT_EQ(base::describe({5, 0}), "incomplete utf-8 byte sequence from index 5");
}

TEST(Utf8, CutsAtCharacterBoundaries) {
  struct Cut {
    std::string text;
    std::size_t max_bytes;
    std::string kept;
  };
  const std::string two = "\u00E9";       // 2 bytes
  const std::string four = "\U0001F600";  // 4 bytes
  const Cut cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab" + two, 4, "ab" + two},  // fits whole
      {"ab" + two, 3, "ab"},        // would be split: left out
      {"ab" + two + "c", 4, "ab" + two},
      {"a" + four + "b", 4, "a"},  // any split point of a long character
      {"a" + four + "b", 3, "a"},
      {"a" + four + "b", 2, "a"},
      {"a" + four + "b", 5, "a" + four},
      {four, 0, ""},
  };
  for (const Cut& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at " + std::to_string(c.max_bytes));
    EXPECT_EQ(base::cut_utf8(c.text, c.max_bytes), c.kept);
  }
}

TEST(Utf8, LossyDecodingReplacesEachInvalidSequence) {
  const std::string r = "\uFFFD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"caf\u00E9", "caf\u00E9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xFF\xFE", r + r},              // one per invalid byte
      {"ab\xE2\x82x", "ab" + r + "x"},  // a broken sequence is one
      {"\xF0\x9F\x98x\xC3\xA9", r + "x\u00E9"},
      {"\xED\xA0\x80", r + r + r},   // surrogate: three invalid bytes
      {"ok\xF0\x9F\x98", "ok" + r},  // cut off at the end
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(base::utf8_lossy(bytes), text);
  }
}

}  // namespace
