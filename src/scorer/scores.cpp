/*
 * Computes the per-ad scores that do not use the headline. Freshness parses the first-seen time
 * and maps its whole hours of age onto linear bands. Engagement is a logarithm of weighted
 * interactions, scaled so that 10,000 reaches 10. Saturation is two capped penalties added
 * together.
 */
#include "scorer/scores.hpp"

#include <algorithm>
#include <cmath>

#include "scorer/timestamp.hpp"

namespace scorer {

namespace {

constexpr double kUnreadableFreshness = 5.0;

// Newer ads score higher, in linear bands that meet at 24, 72 and 168 hours.
double freshness_of_age(double age_hours) {
  if (age_hours < 6.0) return 10.0;
  // Each band starts at its upper value: 12 hours gives 8 + 2 × 0.5 = 9.0, and at 24 hours the
  // next band starts at 8.0.
  if (age_hours < 24.0) return 8.0 + 2.0 * (1.0 - age_hours / 24.0);
  if (age_hours < 72.0) return 6.0 + 2.0 * (1.0 - (age_hours - 24.0) / 48.0);
  if (age_hours < 168.0) return 4.0 + 2.0 * (1.0 - (age_hours - 72.0) / 96.0);
  if (age_hours < 720.0) return 2.0 + 2.0 * (1.0 - (age_hours - 168.0) / 552.0);
  return 1.0;
}

}  // namespace

double calc_freshness(std::string_view first_seen, std::chrono::system_clock::time_point now) {
  const auto seen = parse_timestamp(first_seen);
  if (!seen) return kUnreadableFreshness;
  // Flooring now to microseconds matches Timestamp's precision. A first-seen time in the future
  // gives a negative age, which lands in the top band.
  const auto age = std::chrono::floor<std::chrono::microseconds>(now) - *seen;
  // duration_cast truncates toward zero: 59 minutes are 0 hours.
  const auto whole_hours = std::chrono::duration_cast<std::chrono::hours>(age);
  return freshness_of_age(static_cast<double>(whole_hours.count()));
}

double calc_freshness(std::string_view first_seen) {
  return calc_freshness(first_seen, std::chrono::system_clock::now());
}

double calc_engagement(std::int32_t likes, std::int32_t comments, std::int32_t shares) {
  const double total = static_cast<double>(likes) + static_cast<double>(comments) * 3.0 +
                       static_cast<double>(shares) * 5.0;
  if (total <= 0.0) return 0.0;
  // 10,000 weighted interactions reach the top of the scale.
  const double score = std::log(total) / std::log(10000.0) * 10.0;
  return std::max(std::min(score, 10.0), 0.0);
}

double calc_saturation(std::int32_t times_seen, double longevity_days) {
  double penalty = 0.0;
  // Each sighting past five adds 0.3, so 12 sightings give 7 × 0.3 = 2.1, which is capped to 2.0.
  if (times_seen > 5) penalty += std::min((times_seen - 5) * 0.3, 2.0);
  if (longevity_days > 14.0) penalty += std::min((longevity_days - 14.0) * 0.05, 2.0);
  return penalty;
}

}  // namespace scorer
