// GET and POST /api/settings/scan and /api/settings/scoring. A POST merges
// the request into the stored record (or its defaults), stores the whole
// record and answers what it stored.

#include <algorithm>

#include "db/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "models/settings_changes.hpp"
#include "routes/handlers.hpp"

namespace routes {

namespace {

// Serializes any record as a 200 JSON answer; both GETs answer the record as the store returns it.
template <class Record>
http::Response record_answer(const Record& record) {
  std::string body;
  json::Writer out(body);
  models::serialize(record, out);
  return http::Response::json(200, std::move(body));
}

// The eleven weights and `ok`, keys in byte order.
std::string weights_answer(const models::ScoringWeights& weights) {
  // Sorts a copy of the member table by key, leaving the shared constant unchanged.
  auto members = models::kScoringWeightMembers;
  std::ranges::sort(members, {}, &models::WeightMember::key);
  std::string body;
  json::Writer out(body);
  out.begin_object();
  bool ok_written = false;
  for (const auto& member : members) {
    // Puts "ok" at its byte-order place among the weight keys: with keys "a", "p" and "z", "ok" is
    // written just before "p".
    if (!ok_written && member.key > "ok") {
      out.member("ok", true);
      ok_written = true;
    }
    out.member(member.key, weights.*member.value);
  }
  // When every key sorts below "ok", it goes last.
  if (!ok_written) out.member("ok", true);
  out.end_object();
  return body;
}

}  // namespace

Answer get_scan_settings(AppState&, db::Connection& conn) {
  return record_answer(db::get_scan_settings(conn));
}

Answer post_scan_settings(AppState&, db::Connection& conn,
                          const models::ScanSettingsRequest& request) {
  const auto settings = models::merge_scan_settings(db::get_scan_settings(conn), request);
  // A failed store answers the database error, and no record is reported as stored.
  if (auto stored = db::set_scan_settings(conn, settings); !stored) {
    return AppError::Db(stored.error());
  }
  // The answer's keys are in byte order as well, with "ok" between "interval_minutes" and
  // "setup_complete".
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("auto_scan", settings.auto_scan)
      .member("interval_minutes", settings.interval_minutes)
      .member("ok", true)
      .member("setup_complete", settings.setup_complete)
      .end_object();
  return http::Response::json(200, std::move(body));
}

Answer get_scoring_weights(AppState&, db::Connection& conn) {
  return record_answer(db::get_scoring_weights(conn));
}

Answer post_scoring_weights(AppState&, db::Connection& conn, const json::AnyValue& body) {
  // The merge starts from the stored weights and receives the body's raw JSON text rather than a
  // parsed request.
  const auto weights = models::merge_scoring_weights(db::get_scoring_weights(conn), body.text);
  if (auto stored = db::set_scoring_weights(conn, weights); !stored) {
    return AppError::Db(stored.error());
  }
  return http::Response::json(200, weights_answer(weights));
}

}  // namespace routes
