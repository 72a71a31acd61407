/*
 * Lists the ads that are new within the asked number of hours, read on the handler's connection.
 */
#include "routes/handlers.hpp"

#include <algorithm>

#include "db/ads.hpp"
#include "models/ad_queries.hpp"
#include "routes/json_answers.hpp"

namespace routes {

namespace {
constexpr std::int64_t kDefaultHours = 24;
constexpr std::int64_t kMaxHours = 8760;  // a year
}  // namespace

Answer get_new_ads(AppState& state, db::Connection& conn, const models::NewAdsQuery& query,
                   http::Coding coding) {
  // No hours gives 24; others are held to 1..8760, so 0 becomes 1 and 9000 becomes 8760.
  const std::int64_t hours =
      std::clamp(query.hours.value_or(kDefaultHours), std::int64_t{1}, kMaxHours);
  return ad_list_answer(state, coding, [&](const db::AdVisitor& visit) {
    return db::each_new_ad(conn, hours, visit);
  });
}

}  // namespace routes
