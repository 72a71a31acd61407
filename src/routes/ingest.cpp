#include "db/ads.hpp"
#include "db/upsert.hpp"
#include "http/json_body.hpp"
#include "json/writer.hpp"
#include "models/ingest_json.hpp"
#include "routes/app_error.hpp"
#include "routes/handlers.hpp"

namespace routes {

http::Reply ingest_batch(AppState& state, const http::Request& request) {
  auto body = http::read_json_body<models::IngestBatch>(request);
  if (auto* refused = std::get_if<http::Response>(&body)) return std::move(*refused);
  const auto& batch = std::get<models::IngestBatch>(body);

  auto conn = state.pool->get();
  if (!conn) return AppError::Pool(conn.error()).response();
  auto counts = db::upsert_batch(**conn, batch.ads);
  if (!counts) return AppError::Db(counts.error()).response();
  auto total = db::get_ad_count(**conn);
  if (!total) return AppError::Db(total.error()).response();

  std::string answer;
  json::Writer(answer)
      .begin_object()
      .member("new_count", counts->new_count)
      .member("total_in_db", *total)
      .member("updated_count", counts->updated_count)
      .end_object();
  return http::Response::json(200, std::move(answer));
}

}  // namespace routes
