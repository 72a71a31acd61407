/*
 * Recomputes ranks and answers the store's updated count.
 */
#include "db/ranks.hpp"
#include "json/writer.hpp"
#include "routes/handlers.hpp"
#include "routes/log_copy_back.hpp"

namespace routes {

Answer update_ranks(AppState& state, db::Connection& conn) {
  auto updated = db::update_ranks(conn);
  if (!updated) return AppError::Db(updated.error());
  // Only after a successful update; the copy runs after the answer, on its own connection.
  copy_log_back_later(state);
  std::string body;
  json::Writer(body).begin_object().member("updated", *updated).end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
