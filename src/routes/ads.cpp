/*
 * Answers the ad list request by streaming ads from the store through ad_list_answer, with the
 * query's defaults filled in.
 */
#include "routes/handlers.hpp"

#include <algorithm>

#include "db/ads.hpp"
#include "routes/json_answers.hpp"

namespace routes {

namespace {
constexpr std::uint64_t kDefaultLimit = 200;
constexpr std::uint64_t kMaxLimit = 2000;
}  // namespace

Answer get_ads(AppState& state, db::Connection& conn, const AdsQuery& query, http::Coding coding) {
  const std::string sort = query.sort.value_or("score");
  // A missing limit takes 200, and a larger one is held to 2000, so 5000 gives 2000.
  const std::uint64_t limit = std::min(query.limit.value_or(kDefaultLimit), kMaxLimit);
  return ad_list_answer(state, coding, [&](const db::AdVisitor& visit) {
    return db::each_ad(conn, sort, query.label, limit, query.offset.value_or(0), visit);
  });
}

}  // namespace routes
