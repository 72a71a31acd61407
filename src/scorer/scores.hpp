#pragma once
// The per-ad scores other than the headline's: freshness from the time the
// ad was first seen, engagement from its interactions, and the saturation
// penalty of an ad shown too often or for too long.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace scorer {

// 1.0 to 10.0 by the ad's age at `now`, or 5.0 when `first_seen` is neither
// "YYYY-MM-DD HH:MM:SS" (UTC) nor an RFC 3339 date and time with offset.
double calc_freshness(std::string_view first_seen, std::chrono::system_clock::time_point now);
// The same at the current time.
double calc_freshness(std::string_view first_seen);

// 0.0 to 10.0, logarithmic in likes + 3 x comments + 5 x shares.
double calc_engagement(std::int32_t likes, std::int32_t comments, std::int32_t shares);

// 0.0 to 4.0: up to 2.0 for sightings beyond five, up to 2.0 for days beyond
// fourteen.
double calc_saturation(std::int32_t times_seen, double longevity_days);

}  // namespace scorer
