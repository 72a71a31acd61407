/*
 * Checks which texts parse_timestamp accepts and the instant each one yields. It accepts the store
 * form and RFC 3339 with an offset, and refuses every other text.
 */
#include "scorer/timestamp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2024-01-02 03:04:05 UTC, which every accepted form in the first test must reach.
constexpr scorer::Timestamp kSample = sys_days{2024y / 1 / 2} + 3h + 4min + 5s;

// "T", "Z" and the store form all take either case, and an offset is subtracted: 05:04+02:00 is
// 03:04 UTC. Fractions are cut to microseconds, so .1234567 keeps 123456 us. Second 60 moves to
// the next minute.
TEST(ParseTimestamp, ReadsTheStoreFormAndRfc3339) {
  const std::pair<std::string, scorer::Timestamp> cases[] = {
      {"2024-01-02 03:04:05", kSample},
      {"2024-01-02T03:04:05Z", kSample},
      {"2024-01-02t03:04:05z", kSample},
      {"2024-01-02 03:04:05Z", kSample},
      {"2024-01-02T05:04:05+02:00", kSample},
      {"2024-01-01T21:34:05-05:30", kSample},
      {"2024-01-02T03:04:05.123Z", kSample + 123ms},
      {"2024-01-02T03:04:05.1234567Z", kSample + 123456us},
      {"2024-01-02T04:04:05.5+01:00", kSample + 500ms},
      {"2024-02-29 00:00:00", sys_days{2024y / 2 / 29}},
      {"1999-12-31T23:59:60Z", sys_days{2000y / 1 / 1}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto got = scorer::parse_timestamp(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
}

// The store form must have exactly two digits in each field and no fraction. RFC 3339 needs an
// offset of the form ±HH:MM below 24 hours. Impossible dates such as 2023-02-29 are refused rather
// than moved to the next day.
TEST(ParseTimestamp, RefusesEverythingElse) {
  const std::string cases[] = {
      "",
      "garbage",
      "2024-01-02",
      "2024-01-02 03:04:05.123",  // the store form has no fraction
      "2024-01-02T03:04:05",      // RFC 3339 needs an offset
      "2024-01-02 03:04:05 ",
      " 2024-01-02 03:04:05",
      "2024-1-2 3:4:5",
      "2024/01/02 03:04:05",
      "2023-02-29 00:00:00",
      "2024-13-01 00:00:00",
      "2024-01-02 24:00:00",
      "2024-01-02 03:60:00",
      "2024-01-02T03:04:05+0200",
      "2024-01-02T03:04:05+24:00",
      "2024-01-02T03:04:05.Z",
      "2024-01-02x03:04:05Z",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(scorer::parse_timestamp(text).has_value());
  }
}

}  // namespace
