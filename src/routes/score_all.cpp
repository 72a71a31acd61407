#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "db/ads.hpp"
#include "json/writer.hpp"
#include "routes/app_error.hpp"
#include "routes/handlers.hpp"
#include "scorer/score_all.hpp"

namespace routes {

namespace {

// Runs the pass on its connection and gives the connection back as soon as
// the pass returns, whatever its outcome.
http::Response run_pass(AppState& state, std::optional<db::DbConnection>& conn,
                        std::uint64_t task) {
  std::uint64_t count = 0;
  try {
    auto scored = scorer::score_all_ads(**conn);
    conn.reset();
    if (!scored) {
      const auto& failed = scored.error();
      return (failed.while_reading ? AppError::Db(failed) : AppError::Internal(failed.text))
          .response();
    }
    count = *scored;
  } catch (const std::exception& e) {
    conn.reset();
    return AppError::Internal(fmt::format("task {} panicked with message \"{}\"", task, e.what()))
        .response();
  }
  auto conn2 = state.pool->get();
  if (!conn2) return AppError::Pool(conn2.error()).response();
  if (auto ranked = db::update_ranks(**conn2); !ranked)
    return AppError::Db(ranked.error()).response();
  std::string body;
  json::Writer(body).begin_object().member("scored", count).member("status", "ok").end_object();
  return http::Response::json(200, std::move(body));
}

std::atomic<std::uint64_t> next_task{1};

}  // namespace

// The pass blocks for its whole length, so it runs on the blocking pool; it
// runs to its end even when the client goes away.
http::Reply score_all(AppState& state, const http::Request&) {
  auto conn = state.pool->get();
  if (!conn) return AppError::Pool(conn.error()).response();
  auto held = std::make_shared<std::optional<db::DbConnection>>(std::move(*conn));
  const std::uint64_t task = next_task.fetch_add(1);
  return http::Offload{[&state, held, task] { return run_pass(state, *held, task); }};
}

}  // namespace routes
