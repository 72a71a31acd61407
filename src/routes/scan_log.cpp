/*
 * Answers the scan-log route: asks the store for kScanLogEntries (20) entries and writes them as a
 * JSON array.
 */
#include "routes/handlers.hpp"

#include "db/stats.hpp"
#include "json/writer.hpp"

namespace routes {

namespace {
constexpr std::uint32_t kScanLogEntries = 20;
}

Answer get_scan_log(AppState&, db::Connection& conn) {
  auto entries = db::get_scan_log(conn, kScanLogEntries);
  // A read failure answers the database error.
  if (!entries) return AppError::Db(entries.error());
  std::string body;
  json::Writer writer(body);
  writer.begin_array();
  for (const auto& entry : *entries) models::serialize(entry, writer);
  writer.end_array();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
