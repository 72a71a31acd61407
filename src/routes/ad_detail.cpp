/*
 * Answers the single-ad request: it checks the id, borrows a pooled connection, loads the ad and
 * writes it as JSON.
 */
#include "routes/handlers.hpp"

#include "db/ads.hpp"
#include "json/writer.hpp"
#include "models/ad_queries.hpp"
#include "routes/json_answers.hpp"

namespace routes {

Answer get_ad_detail(AppState& state, const models::AdDetailQuery& query) {
  if (!query.id) return error_answer(400, "Missing id");
  if (*query.id < 1) return error_answer(400, "Invalid id");
  auto conn = state.borrow();
  if (!conn) return conn.error();
  // The result wraps an optional ad: a failed call is a database error (500), while an empty
  // optional is a missing row (404).
  auto ad = db::get_ad_by_id(**conn, *query.id);
  if (!ad) return AppError::Db(ad.error());
  if (!*ad) return error_answer(404, "Not found");
  std::string body;
  json::Writer writer(body);
  models::serialize(**ad, writer);
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
