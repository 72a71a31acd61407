#include "db/ads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "db/row_to_ad.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

// Steps through the whole result; one row that cannot be mapped fails the
// call, dropping the rows mapped before it.
DbResult<std::vector<models::Ad>> read_ads(Statement& stmt) {
  const AdColumns columns(stmt);
  std::vector<models::Ad> ads;
  for (;;) {
    auto row = stmt.step();
    if (!row) return row.error();
    if (!*row) return ads;
    auto ad = row_to_ad(stmt, columns);
    if (!ad) return ad.error();
    ads.push_back(std::move(*ad));
  }
}

// The statement is put together from these fixed pieces only: the sort key
// picks one ORDER BY text, limit and offset are written as digits and the
// label is always bound.
constexpr std::string_view kSelectAds = "SELECT * FROM ads ";
constexpr std::string_view kLabelCondition = "WHERE ad_label = ?1";

std::string_view order_by(std::string_view sort) {
  if (sort == "newest") return "first_seen DESC";
  if (sort == "oldest") return "first_seen ASC";
  if (sort == "longevity") return "longevity_days DESC";
  if (sort == "engagement") return "(like_count + comment_count + share_count) DESC";
  if (sort == "frequency") return "times_seen DESC";
  if (sort == "rank") return "rank ASC";
  return "total_score DESC";
}

}  // namespace

DbResult<std::vector<models::Ad>> get_ads(Connection& conn, std::string_view sort,
                                          const std::optional<std::string>& label,
                                          std::uint64_t limit, std::uint64_t offset) {
  std::string sql(kSelectAds);
  if (label) sql += kLabelCondition;
  sql += " ORDER BY ";
  sql += order_by(sort);
  // The engine reads digits beyond its 64-bit integers as a real and refuses
  // it; no table holds that many rows, so the largest integer means the same.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  sql += " LIMIT " + std::to_string(std::min(limit, kLargest)) + " OFFSET " +
         std::to_string(std::min(offset, kLargest));

  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return stmt.error();
  if (label) stmt->bind(1, std::string_view(*label));
  return read_ads(*stmt);
}

namespace {
constexpr std::string_view kNewAdsSql =
    "SELECT * FROM ads WHERE first_seen >= datetime('now', ?1) ORDER BY first_seen DESC";
}

DbResult<std::vector<models::Ad>> get_new_ads(Connection& conn, std::int64_t since_hours) {
  auto stmt = Statement::prepare(conn, kNewAdsSql);
  if (!stmt) return stmt.error();
  const std::string window = fmt::format("-{} hours", since_hours);
  stmt->bind(1, std::string_view(window));
  return read_ads(*stmt);
}

namespace {
constexpr std::string_view kAdByIdSql = "SELECT * FROM ads WHERE id = ?1";
}

DbResult<std::optional<models::Ad>> get_ad_by_id(Connection& conn, std::int64_t id) {
  auto stmt = Statement::prepare(conn, kAdByIdSql);
  if (!stmt) return stmt.error();
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return row.error();
  if (!*row) return std::optional<models::Ad>();
  auto ad = row_to_ad(*stmt);
  if (!ad) return ad.error();
  return std::optional<models::Ad>(std::move(*ad));
}

namespace {
constexpr std::string_view kAdCountSql = "SELECT COUNT(*) FROM ads";
}

DbResult<std::int64_t> get_ad_count(Connection& conn) {
  auto stmt = Statement::prepare(conn, kAdCountSql);
  if (!stmt) return stmt.error();
  auto row = stmt->step();
  if (!row) return row.error();
  return *row ? stmt->integer(0) : 0;
}

}  // namespace db
