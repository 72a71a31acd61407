#include "db/ads.hpp"
#include "json/writer.hpp"
#include "routes/app_error.hpp"
#include "routes/handlers.hpp"

namespace routes {

http::Reply update_ranks(AppState& state, const http::Request&) {
  auto conn = state.pool->get();
  if (!conn) return AppError::Pool(conn.error()).response();
  auto updated = db::update_ranks(**conn);
  if (!updated) return AppError::Db(updated.error()).response();
  std::string body;
  json::Writer(body).begin_object().member("updated", *updated).end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
