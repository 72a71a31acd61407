/*
 * Computes the dashboard statistics and the scan-log listing with fixed SELECT statements, each
 * prepared and stepped on its own. Each scalar figure goes through first_row, which steps its
 * statement onto the one row, and then through a column reader. get_stats runs all eight scalar
 * queries before first_error picks out which of them failed. The scan log is read row by row into
 * entries until the statement is done or a row fails.
 */
#include "db/stats.hpp"

#include <string_view>

#include "db/column_values.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

constexpr std::string_view kTotalAdsSql = "SELECT COUNT(*) FROM ads";
// Strictly later: an ad first seen exactly 24 hours ago is not new here.
constexpr std::string_view kNewLast24hSql =
    "SELECT COUNT(*) FROM ads WHERE first_seen > datetime('now', '-24 hours')";
// COALESCE gives 0 on an empty table, where MAX or AVG over no rows would give NULL.
constexpr std::string_view kTopScoreSql = "SELECT COALESCE(MAX(total_score), 0) FROM ads";
constexpr std::string_view kAvgScoreSql = "SELECT COALESCE(AVG(total_score), 0) FROM ads";
constexpr std::string_view kAvgLongevitySql = "SELECT COALESCE(AVG(longevity_days), 0) FROM ads";
// A NULL or empty advertiser is not counted as one of the distinct values.
constexpr std::string_view kUniqueAdvertisersSql =
    "SELECT COUNT(DISTINCT advertiser) FROM ads WHERE advertiser IS NOT NULL AND advertiser != ''";
constexpr std::string_view kWithLandingPageSql =
    "SELECT COUNT(*) FROM ads WHERE lp_final_url IS NOT NULL OR lp_url IS NOT NULL";
constexpr std::string_view kTotalScansSql = "SELECT COUNT(*) FROM scan_log";
constexpr std::string_view kLastScanSql =
    "SELECT started_at FROM scan_log ORDER BY id DESC LIMIT 1";
// Rows with no ad_label are grouped under 'unknown'. The engine decides the order of groups that
// have equal counts.
constexpr std::string_view kNetworksSql =
    "SELECT COALESCE(ad_label, 'unknown'), COUNT(*) FROM ads GROUP BY ad_label "
    "ORDER BY COUNT(*) DESC";

// The error of the first failed result, in argument order.
template <class... Results>
std::optional<DbError> first_error(const Results&... results) {
  std::optional<DbError> error;
  ((error || results ? void() : void(error = results.error())), ...);
  return error;
}

// The statement stepped onto its first row.
DbResult<Statement> first_row(Connection& conn, std::string_view sql) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return stmt.error();
  auto row = stmt->step();
  if (!row) return row.error();
  // The aggregate queries here always give exactly one row. Only the last-scan lookup on an empty
  // scan_log gives none, and last_scan reads that as absent.
  if (!*row) return DbError{0, "Query returned no rows"};
  return std::move(*stmt);
}

DbResult<std::int64_t> single_integer(Connection& conn, std::string_view sql) {
  auto stmt = first_row(conn, sql);
  if (!stmt) return stmt.error();
  return integer_value(*stmt, 0);
}

DbResult<double> single_double(Connection& conn, std::string_view sql) {
  auto stmt = first_row(conn, sql);
  if (!stmt) return stmt.error();
  return double_value(*stmt, 0);
}

std::optional<std::string> last_scan(Connection& conn) {
  auto stmt = first_row(conn, kLastScanSql);
  // A failed query, an empty log, or a started_at that is not text all leave the last scan absent.
  if (!stmt || stmt->kind(0) != ValueKind::Text) return std::nullopt;
  auto text = optional_text_value(*stmt, 0);
  // text is a result holding an optional, so both an error and a NULL become absent.
  return text ? std::move(*text) : std::nullopt;
}

DbResult<std::vector<models::NetworkCount>> networks(Connection& conn) {
  auto stmt = Statement::prepare(conn, kNetworksSql);
  if (!stmt) return stmt.error();
  std::vector<models::NetworkCount> counts;
  // first marks the first step, so that its error can be told apart from an error on a later row.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row && first) return row.error();
    if (!row || !*row) return counts;
    auto label = optional_text_value(*stmt, 0);
    auto count = integer_value(*stmt, 1);
    // !*label means the label read as NULL; such a row is skipped, like an unreadable one.
    if (!label || !*label || !count) continue;
    counts.push_back({std::move(**label), *count});
  }
}

}  // namespace

DbResult<models::Stats> get_stats(Connection& conn) {
  // Every figure is queried even when an earlier one has failed. The first failure, in argument
  // order, is then returned.
  auto total_ads = single_integer(conn, kTotalAdsSql);
  auto new_last_24h = single_integer(conn, kNewLast24hSql);
  auto top_score = single_double(conn, kTopScoreSql);
  auto avg_score = single_double(conn, kAvgScoreSql);
  auto avg_longevity_days = single_double(conn, kAvgLongevitySql);
  auto unique_advertisers = single_integer(conn, kUniqueAdvertisersSql);
  auto with_landing_page = single_integer(conn, kWithLandingPageSql);
  auto total_scans = single_integer(conn, kTotalScansSql);
  if (auto failed = first_error(total_ads, new_last_24h, top_score, avg_score, avg_longevity_days,
                                unique_advertisers, with_landing_page, total_scans)) {
    return *failed;
  }
  auto last = last_scan(conn);
  auto network_counts = networks(conn);
  if (!network_counts) return network_counts.error();
  return models::Stats{*total_ads,          *new_last_24h,
                       *top_score,          *avg_score,
                       *avg_longevity_days, *unique_advertisers,
                       *with_landing_page,  *total_scans,
                       std::move(last),     std::move(*network_counts)};
}

namespace {

constexpr std::string_view kScanLogSql =
    "SELECT id, started_at, finished_at, ads_found, ads_new, ads_updated, status, error\n"
    "         FROM scan_log ORDER BY id DESC LIMIT ?1";

// Every column is read before any failure is checked, and first_error then reports the first
// failing column in column order. The fallbacks 0 and "running" are passed to the _or readers.
DbResult<models::ScanLogEntry> read_scan_log_entry(const Statement& row) {
  auto id = integer_value(row, 0);
  auto started_at = optional_text_value(row, 1);
  auto finished_at = optional_text_value(row, 2);
  auto ads_found = integer_value_or(row, 3, 0);
  auto ads_new = integer_value_or(row, 4, 0);
  auto ads_updated = integer_value_or(row, 5, 0);
  auto status = text_value_or(row, 6, "running");
  auto error = optional_text_value(row, 7);
  if (auto failed = first_error(id, started_at, finished_at, ads_found, ads_new, ads_updated,
                                status, error)) {
    return *failed;
  }
  return models::ScanLogEntry{
      *id,      std::move(*started_at), std::move(*finished_at), *ads_found,
      *ads_new, *ads_updated,           std::move(*status),      std::move(*error)};
}

}  // namespace

DbResult<std::vector<models::ScanLogEntry>> get_scan_log(Connection& conn, std::uint32_t limit) {
  auto stmt = Statement::prepare(conn, kScanLogSql);
  if (!stmt) return stmt.error();
  // The limit is bound as a 64-bit integer, so every uint32 value, up to 4294967295, is passed
  // through as given.
  stmt->bind(1, std::int64_t{limit});
  std::vector<models::ScanLogEntry> entries;
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return entries;
    auto entry = read_scan_log_entry(*stmt);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
  }
}

}  // namespace db
