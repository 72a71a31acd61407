#include "support/store_db.hpp"

#include <stdexcept>

#include "db/schema.hpp"

namespace testing_support {

db::Connection open_store(const TempDir& dir, const std::string& file) {
  auto conn = db::Connection::open((dir / file).string());
  if (!conn) throw std::runtime_error("open: " + conn.error().text);
  if (auto set = conn->exec("PRAGMA busy_timeout=15000; PRAGMA journal_mode=WAL;"); !set) {
    throw std::runtime_error("settings: " + set.error().text);
  }
  if (auto made = db::run_migrations(*conn); !made) {
    throw std::runtime_error("migrations: " + made.error().text);
  }
  return std::move(*conn);
}

std::string query_text(db::Connection& conn, std::string_view sql) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) throw std::runtime_error("prepare: " + stmt.error().text);
  auto row = stmt->step();
  if (!row) throw std::runtime_error("step: " + row.error().text);
  if (!*row || stmt->kind(0) == db::ValueKind::Null) return "NULL";
  return std::string(stmt->text(0));
}

}  // namespace testing_support
