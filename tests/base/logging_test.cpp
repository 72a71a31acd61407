/*
 * Checks that escape_controls turns newlines, carriage returns and tabs into backslash escapes and
 * other control bytes and DEL into \xNN. Bytes of 0x80 and above pass through unchanged, so a text
 * with a newline stays on one logged line.
 */
#include "base/logging.hpp"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
  std::string text;
  std::string logged;
};

TEST(Logging, ControlCharactersAreEscaped) {
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"/loop\nFORGED 2024-01-01T00:00:00Z INFO", "/loop\\nFORGED 2024-01-01T00:00:00Z INFO"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes of 0x80 and above are not controls
  };
  for (const auto& c : cases) EXPECT_EQ(logging::escape_controls(c.text), c.logged) << c.text;
}

}  // namespace
