#include "db/ads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "db/row_to_ad.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

// Steps through the whole result, visiting each ad; one row that cannot be
// mapped fails the call.
DbResult<void> visit_ads(Statement& stmt, const AdVisitor& visit) {
  const AdColumns columns(stmt);
  models::Ad ad;  // each row in turn, reusing the texts' storage
  for (;;) {
    auto row = stmt.step();
    if (!row) return row.error();
    if (!*row) return {};
    auto mapped = row_into_ad(stmt, columns, ad);
    if (!mapped) return mapped.error();
    visit(ad);
  }
}

// The whole list; a row that cannot be mapped drops the rows mapped before it.
template <class Each>
DbResult<std::vector<models::Ad>> collect(Each&& each) {
  std::vector<models::Ad> ads;
  auto done = each([&](const models::Ad& ad) { ads.push_back(ad); });
  if (!done) return done.error();
  return ads;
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
  return collect(
      [&](const AdVisitor& visit) { return each_ad(conn, sort, label, limit, offset, visit); });
}

DbResult<void> each_ad(Connection& conn, std::string_view sort,
                       const std::optional<std::string>& label, std::uint64_t limit,
                       std::uint64_t offset, const AdVisitor& visit) {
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
  return visit_ads(*stmt, visit);
}

namespace {
constexpr std::string_view kNewAdsSql =
    "SELECT * FROM ads WHERE first_seen >= datetime('now', ?1) ORDER BY first_seen DESC";
}

DbResult<std::vector<models::Ad>> get_new_ads(Connection& conn, std::int64_t since_hours) {
  return collect([&](const AdVisitor& visit) { return each_new_ad(conn, since_hours, visit); });
}

DbResult<void> each_new_ad(Connection& conn, std::int64_t since_hours, const AdVisitor& visit) {
  auto stmt = Statement::prepare(conn, kNewAdsSql);
  if (!stmt) return stmt.error();
  const std::string window = fmt::format("-{} hours", since_hours);
  stmt->bind(1, std::string_view(window));
  return visit_ads(*stmt, visit);
}

namespace {
// "SELECT ", the columns, then this.
constexpr std::string_view kAdByIdFromSql = " FROM ads WHERE id = ?1";
}  // namespace

DbResult<std::optional<models::Ad>> get_ad_by_id(Connection& conn, std::int64_t id) {
  auto by_id = AdsById::prepare(conn);
  if (!by_id) return by_id.error();
  return by_id->read(id);
}

DbResult<AdsById> AdsById::prepare(Connection& conn, std::string_view columns) {
  std::string sql = "SELECT ";
  sql += columns;
  sql += kAdByIdFromSql;
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return stmt.error();
  return AdsById(std::move(*stmt),
                 columns == "*" ? AdColumns::Absent::Fails : AdColumns::Absent::Unread);
}

DbResult<std::optional<models::Ad>> AdsById::read(std::int64_t id) {
  models::Ad ad;
  auto found = read_into(id, ad);
  if (!found) return found.error();
  if (!*found) return std::optional<models::Ad>();
  return std::optional<models::Ad>(std::move(ad));
}

DbResult<bool> AdsById::read_into(std::int64_t id, models::Ad& ad) {
  stmt_.reset();
  stmt_.bind(1, id);
  auto row = stmt_.step();
  if (!row) return row.error();
  if (!*row) return false;
  auto mapped = row_into_ad(stmt_, columns_, ad);
  if (!mapped) return mapped.error();
  return true;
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
