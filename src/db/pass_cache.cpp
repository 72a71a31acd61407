#include "db/pass_cache.hpp"

#include <malloc.h>
#include <sqlite3.h>

#include <string>

#include "db/sqlite.hpp"

namespace db {

namespace {

DbResult<std::int64_t> cache_size(Connection& conn) {
  auto pragma = Statement::prepare(conn, "PRAGMA cache_size");
  if (!pragma) return pragma.error();
  auto row = pragma->step();
  if (!row) return row.error();
  return *row ? pragma->integer(0) : 0;
}

// The value is a number this code chose, never outside input.
DbResult<void> set_cache_size(Connection& conn, std::int64_t value) {
  const std::string sql = "PRAGMA cache_size=" + std::to_string(value);
  return conn.exec(sql.c_str());
}

}  // namespace

DbResult<PassCache> PassCache::widen(Connection& conn, std::int64_t kib) {
  auto previous = cache_size(conn);
  if (!previous) return previous.error();
  if (auto set = set_cache_size(conn, -kib); !set) return set.error();
  return PassCache(conn, *previous);
}

PassCache::PassCache(PassCache&& other) noexcept : conn_(other.conn_), previous_(other.previous_) {
  other.conn_ = nullptr;
}

PassCache::~PassCache() {
  if (conn_ == nullptr) return;
  // Shrinking the limit frees the pages above it; a failure leaves the wider
  // cache in place, which costs memory but nothing else.
  (void)set_cache_size(*conn_, previous_);
  sqlite3_db_release_memory(conn_->handle());
  // The freed pages are small blocks in the heap; without a trim the heap
  // would keep them and the process would stay at its peak.
  malloc_trim(0);
}

}  // namespace db
