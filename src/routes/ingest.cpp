/*
 * Stores one parsed batch of ads and answers with how many of them were new, how many were
 * updated, and the store's total afterwards.
 */
#include "models/ingest.hpp"
#include "db/ads.hpp"
#include "db/upsert.hpp"
#include "json/writer.hpp"
#include "routes/handlers.hpp"

namespace routes {

Answer ingest_batch(AppState&, db::Connection& conn, const models::IngestBatch& batch) {
  auto counts = db::upsert_batch(conn, batch.ads);
  if (!counts) return AppError::Db(counts.error());
  // Counted after the upsert, so the total includes this batch.
  auto total = db::get_ad_count(conn);
  if (!total) return AppError::Db(total.error());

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
