#include "db/ranks.hpp"
#include "json/writer.hpp"
#include "routes/handlers.hpp"

namespace routes {

Answer update_ranks(AppState&, db::Connection& conn) {
  auto updated = db::update_ranks(conn);
  if (!updated) return AppError::Db(updated.error());
  std::string body;
  json::Writer(body).begin_object().member("updated", *updated).end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
