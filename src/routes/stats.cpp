/*
 * Answers the stats route: reads the store's statistics and serializes them as JSON, or answers
 * the database error.
 */
#include "routes/handlers.hpp"

#include "db/stats.hpp"
#include "json/writer.hpp"

namespace routes {

Answer get_stats(AppState&, db::Connection& conn) {
  auto stats = db::get_stats(conn);
  if (!stats) return AppError::Db(stats.error());
  std::string body;
  json::Writer writer(body);
  models::serialize(*stats, writer);
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
