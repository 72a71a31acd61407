/*
 * Checks the three score functions against fixed cases: freshness from a first-seen text,
 * engagement from likes, comments and shares, and saturation from sightings and days. The time is
 * pinned at kNow so that every age is exact. Each loop names its case in SCOPED_TRACE, so a
 * failing row shows its input. Most checks allow 1e-9, because the expected values include
 * fractions such as 2/552.
 */
#include "scorer/scores.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2024-06-15 12:00:00 UTC.
const system_clock::time_point kNow = sys_days{2024y / 6 / 15} + 12h;

// The cases give 10 up to 5 h, then 9.5 at 6 h, 9 at 12 h, 8 at 24 h, 7 at 48 h, 6 at 72 h, 5 at
// 120 h and 4 at 168 h. Ages are counted in whole hours and not rounded, so 5 h 59 min still
// scores 10.
TEST(CalcFreshness, BandsByWholeHoursOfAge) {
  // From 168 h the expected values fall in a line toward 2.0 at 720 h. 444 h is half of the 552 h
  // span and gives 3.0, and 719 h gives 2 + 2/552. At 720 h and beyond the value is 1.0, and any
  // future time scores 10.
  const std::pair<std::string, double> cases[] = {
      {"2024-06-15 11:01:00", 10.0},               // 59 minutes are 0 hours
      {"2024-06-15 07:00:00", 10.0},               // 5 h
      {"2024-06-15 06:01:00", 10.0},               // 5 h 59 min
      {"2024-06-15 06:00:00", 9.5},                // 6 h
      {"2024-06-15 05:01:00", 9.5},                // 6 h 59 min
      {"2024-06-15 00:00:00", 9.0},                // 12 h
      {"2024-06-14 12:00:00", 8.0},                // 24 h
      {"2024-06-13 12:00:00", 7.0},                // 48 h
      {"2024-06-12 12:00:00", 6.0},                // 72 h
      {"2024-06-10 12:00:00", 5.0},                // 120 h
      {"2024-06-08 12:00:00", 4.0},                // 168 h
      {"2024-05-28 00:00:00", 3.0},                // 444 h
      {"2024-05-16 13:00:00", 2.0 + 2.0 / 552.0},  // 719 h
      {"2024-05-16 12:00:00", 1.0},                // 720 h
      {"2001-01-01 00:00:00", 1.0},
      {"2024-06-15 12:00:01", 10.0},  // in the future
      {"2030-01-01 00:00:00", 10.0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_NEAR(scorer::calc_freshness(text, kNow), expected, 1e-9);
  }
}

// The offset is taken off before the age is counted. 14:00+02:00 is 12:00 UTC, 24 h before kNow,
// so it scores 8. The 0.5 s fraction leaves the age at 5 h 59 min 59.5 s, which still scores 10.
TEST(CalcFreshness, ReadsRfc3339WithOffsetAndFraction) {
  const std::pair<std::string, double> cases[] = {
      {"2024-06-14T14:00:00+02:00", 8.0},  // 24 h once the offset is applied
      {"2024-06-14T07:00:00-05:00", 8.0},
      {"2024-06-14t12:00:00z", 8.0},
      {"2024-06-15T06:00:00.5Z", 10.0},  // half a second short of 6 h
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_NEAR(scorer::calc_freshness(text, kNow), expected, 1e-9);
  }
}

// Empty text, a fraction on the store form and RFC 3339 without an offset all give the same 5.0.
// That value is the 120 h band.
TEST(CalcFreshness, UnreadableTextsScoreFive) {
  for (const std::string text : {"", "garbage", "2024-06-14 12:00:00.000", "2024-06-14T12:00:00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scorer::calc_freshness(text, kNow), 5.0);
  }
}

// The dates are far enough from any real clock to land in the 1.0 and 10.0 bands.
TEST(CalcFreshness, WithoutNowUsesTheClock) {
  EXPECT_EQ(scorer::calc_freshness("2001-01-01 00:00:00"), 1.0);
  EXPECT_EQ(scorer::calc_freshness("2999-01-01 00:00:00"), 10.0);
}

// The cases fit 2.5·log10 of likes + 3·comments + 5·shares, capped at 10. For example {1, 3, 0}
// weighs 1 + 9 = 10 and gives 2.5. A weight of 1 or less gives 0, as {-10, 1, 1} does at -2.
TEST(CalcEngagement, LogarithmicInWeightedInteractions) {
  // Three INT32_MAX inputs must give 10 and three INT32_MIN inputs 0. The weighted sum must
  // therefore not wrap in 32 bits.
  const std::tuple<std::int32_t, std::int32_t, std::int32_t, double> cases[] = {
      {10, 0, 0, 2.5},
      {100, 0, 0, 5.0},
      {1000, 0, 0, 7.5},
      {10000, 0, 0, 10.0},
      {50000, 0, 0, 10.0},
      {INT32_MAX, INT32_MAX, INT32_MAX, 10.0},
      {1, 3, 0, 2.5},   // comments weigh 3
      {0, 0, 20, 5.0},  // shares weigh 5
      {1, 0, 0, 0.0},
      {0, 0, 0, 0.0},
      {-5, 0, 0, 0.0},
      {-10, 1, 1, 0.0},
      {INT32_MIN, INT32_MIN, INT32_MIN, 0.0},
  };
  for (const auto& [likes, comments, shares, expected] : cases) {
    SCOPED_TRACE(testing::Message() << likes << ", " << comments << ", " << shares);
    EXPECT_NEAR(scorer::calc_engagement(likes, comments, shares), expected, 1e-9);
  }
}

// The cases fit 0.3 for each sighting above 5 plus 0.05 for each day above 14, with each part
// capped at 2. So 11 sightings cost 1.8 and 12 cost 2, not 2.1. {7, 24} is 0.6 + 0.5, and {20,
// 100} hits both caps, giving 4.
TEST(CalcSaturation, PenalisesSightingsAndDays) {
  const std::tuple<std::int32_t, double, double> cases[] = {
      {5, 14.0, 0.0}, {20, 100.0, 4.0},      {6, 0.0, 0.3},         {11, 0.0, 1.8},
      {12, 0.0, 2.0}, {INT32_MAX, 0.0, 2.0}, {INT32_MIN, 0.0, 0.0}, {1, 15.0, 0.05},
      {1, 34.0, 1.0}, {1, 54.0, 2.0},        {1, -100.0, 0.0},      {7, 24.0, 0.6 + 0.5},
  };
  for (const auto& [times_seen, longevity_days, expected] : cases) {
    SCOPED_TRACE(testing::Message() << times_seen << ", " << longevity_days);
    EXPECT_NEAR(scorer::calc_saturation(times_seen, longevity_days), expected, 1e-9);
  }
}

}  // namespace
