/*
 * Checks format_http_date(), which turns seconds since the epoch into the fixed GMT form, and
 * parse_http_date(), which reads that form, the weekday-name dashed form with a two-digit year,
 * and the asctime-like form, returning std::nullopt for anything else.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HttpDate, FormatsImfFixdate) {
  EXPECT_EQ(http::format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // A leap day, checked against the expected text.
  EXPECT_EQ(http::format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

struct ParseCase {
  std::string_view text;
  std::optional<std::int64_t> seconds;
};

// All three accepted forms of one instant must give the same seconds. A different zone word, a
// one-digit day, trailing text, an impossible date or hour, an unknown month, ISO notation or an
// empty string are all rejected.
TEST(HttpDate, ParsesTheThreeFormsAndRejectsTheRest) {
  const ParseCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Tuesday, 16-Nov-10 08:49:37 GMT", 1289897377},  // two-digit year below 70: 20xx
      {"Tue Nov 16 08:49:37 2010", 1289897377},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::parse_http_date(c.text), c.seconds) << c.text;
  }
}

TEST(HttpDate, ReadsBackWhatItWrites) {
  // Each value must survive formatting and then parsing unchanged.
  for (const std::int64_t seconds : {0LL, 784111777LL, 951782400LL, 1704110400LL, 4102444799LL}) {
    EXPECT_EQ(http::parse_http_date(http::format_http_date(seconds)), seconds);
  }
}

}  // namespace
