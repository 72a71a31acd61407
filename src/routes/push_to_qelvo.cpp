// POST /api/push-to-qelvo checks for a key and starts the push in the
// background; the answer only says that it started.

#include "routes/push_to_qelvo.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/logging.hpp"
#include "cloud/push_body.hpp"
#include "cloud/status_text.hpp"
#include "db/ads.hpp"
#include "db/settings.hpp"
#include "json/writer.hpp"
#include "routes/handlers.hpp"

namespace routes {

namespace {

// Not one of the store's named orders, so the ads come by total score.
constexpr std::string_view kBestFirst = "score";
constexpr std::string_view kNoKey = "No Qelvo API key configured. Go to Settings -> Qelvo Cloud.";

}  // namespace

boost::system::result<void, PushError> do_push_to_qelvo(db::DbPool& pool, const cloud::Link& link,
                                                        std::string_view api_key,
                                                        const std::atomic<bool>& abandoned) {
  std::vector<models::Ad> ads;
  {
    auto conn = pool.get();
    if (!conn) return PushError{conn.error().text};
    auto best = db::get_ads(**conn, kBestFirst, std::nullopt, kPushAdLimit, 0);
    if (!best) return PushError{best.error().text};
    ads = std::move(*best);
  }
  if (ads.empty()) return {};

  const cloud::NetworkGroups by_network = cloud::group_by_network(ads);
  cloud::CloudClient client(link);
  client.abandon_when(abandoned);
  const auto log = logging::target("morvi_core::routes");
  std::uint32_t pushed = 0;
  for (const auto& [network, clean_ads] : by_network) {
    const cloud::Outcome sent = client.push(api_key, cloud::push_body(network, clean_ads));
    if (!sent) {
      if (abandoned) return {};
      log->warn("Qelvo push failed for network '{}': {}", network, sent.error().description);
    } else if (!sent->is_success()) {
      log->warn("Qelvo push failed for network '{}': {}", network,
                cloud::status_text(sent->status));
    } else {
      ++pushed;
    }
  }
  if (pushed > 0) log->info("Pushed {} network(s) to Qelvo cloud", pushed);
  return {};
}

// The task owns copies of what it needs; the pool outlives it because the
// state ends its background tasks before the pool goes.
Answer push_to_qelvo(AppState& state, db::Connection& conn) {
  std::optional<std::string> key = db::get_qelvo_api_key(conn);
  std::string body;
  if (!key) {
    json::Writer(body).begin_object().member("error", kNoKey).end_object();
    return http::Response::json(400, std::move(body));
  }
  state.background.start([pool = state.pool.get(), link = state.cloud,
                          key = std::move(*key)](const std::atomic<bool>& abandoned) {
    auto pushed = do_push_to_qelvo(*pool, link, key, abandoned);
    if (!pushed) {
      logging::target("morvi_core::routes")
          ->warn("Qelvo push error (non-critical): {}", pushed.error().text);
    }
  });
  json::Writer(body)
      .begin_object()
      .member("message", "Push started in background")
      .member("ok", true)
      .end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
