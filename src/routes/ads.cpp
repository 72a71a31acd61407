#include "routes/handlers.hpp"

#include <algorithm>

#include "db/ads.hpp"
#include "routes/json_answers.hpp"

namespace routes {

namespace {
constexpr std::uint64_t kDefaultLimit = 200;
constexpr std::uint64_t kMaxLimit = 2000;
}  // namespace

Answer get_ads(AppState&, db::Connection& conn, const AdsQuery& query) {
  auto ads = db::get_ads(conn, query.sort.value_or("score"), query.label,
                         std::min(query.limit.value_or(kDefaultLimit), kMaxLimit),
                         query.offset.value_or(0));
  if (!ads) return AppError::Db(ads.error());
  return ad_list_answer(*ads);
}

}  // namespace routes
