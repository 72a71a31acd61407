#include "db/reader_connections.hpp"

#include <sqlite3.h>

#include <chrono>

namespace db {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout(15000);

// Each bound is looked up on its own: the engine answers a lone min() or
// max() of the rowid from the end of the table instead of scanning it.
constexpr std::string_view kIdSpanSql =
    "SELECT (SELECT min(id) FROM ads), (SELECT max(id) FROM ads)";

}  // namespace

std::optional<std::string> database_file(Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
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
  if (!*row || query->kind(0) != ValueKind::Integer || query->kind(1) != ValueKind::Integer) {
    return std::optional<IdSpan>();
  }
  return std::optional<IdSpan>(IdSpan{query->integer(0), query->integer(1)});
}

}  // namespace db
