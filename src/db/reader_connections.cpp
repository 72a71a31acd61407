/*
 * Opens extra read-only connections on the file behind an open connection and splits the id span
 * of table `ads` into ranges for them to read side by side; database_file gives the path that
 * open_reader opens, and cut_into_parts splits the bounds from ad_id_span.
 */
#include "db/reader_connections.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

namespace db {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout(15000);

// Each bound is looked up on its own: the engine answers a lone min() or
// max() of the rowid from the end of the table instead of scanning it.
constexpr std::string_view kIdSpanSql =
    "SELECT (SELECT min(id) FROM ads), (SELECT max(id) FROM ads)";

constexpr std::int64_t kIdsPerPart = 65536;
constexpr std::int64_t kMostParts = 8;

}  // namespace

std::optional<std::string> database_file(Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  // An in-memory or temporary database has a null or empty name, so there is no file to open.
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

DbResult<Connection> open_reader(const std::string& file) {
  auto conn = Connection::open(file);
  if (!conn) return conn.error();
  conn->set_busy_timeout(kBusyTimeout);
  if (auto set = conn->exec("PRAGMA query_only=ON"); !set) return set.error();
  return conn;
}

DbResult<std::optional<IdSpan>> ad_id_span(Connection& conn) {
  auto query = Statement::prepare(conn, kIdSpanSql);
  if (!query) return query.error();
  auto row = query->step();
  if (!row) return row.error();
  // The two subqueries yield a row even on an empty table, where both are NULL; the kind check is
  // what detects emptiness.
  if (!*row || query->kind(0) != ValueKind::Integer || query->kind(1) != ValueKind::Integer) {
    return std::optional<IdSpan>();
  }
  return std::optional<IdSpan>(IdSpan{query->integer(0), query->integer(1)});
}

std::vector<IdRange> cut_into_parts(const IdSpan& span) {
  const std::int64_t ids = span.last - span.first + 1;
  // Example: span 1..200000 is 200000 ids, and 200000/65536 gives 3 parts of width 66666:
  // [MIN,66666], [66667,133332] and [133333,MAX], the last also taking the remainder.
  const std::int64_t count = std::clamp<std::int64_t>(ids / kIdsPerPart, 1, kMostParts);
  const std::int64_t width = ids / count;
  std::vector<IdRange> parts;
  for (std::int64_t i = 0; i < count; ++i) {
    parts.push_back({i == 0 ? INT64_MIN : span.first + i * width,
                     i == count - 1 ? INT64_MAX : span.first + (i + 1) * width - 1});
  }
  return parts;
}

}  // namespace db
