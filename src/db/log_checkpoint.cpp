/*
 * Turns off a connection's automatic log checkpoints for the life of a CheckpointDeferral, then
 * puts back the earlier page limit. checkpoint() copies the log on demand.
 */
#include "db/log_checkpoint.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

#include "db/sqlite.hpp"

namespace db {

DbResult<CheckpointDeferral> CheckpointDeferral::begin(Connection& conn) {
  auto pragma = Statement::prepare(conn, "PRAGMA wal_autocheckpoint");
  if (!pragma) return pragma.error();
  auto row = pragma->step();
  if (!row) return row.error();
  // No row reads as 0, so the destructor would then set back a disabled limit.
  const std::int64_t previous = *row ? pragma->integer(0) : 0;
  sqlite3_wal_autocheckpoint(conn.handle(), 0);
  return CheckpointDeferral(conn, previous);
}

CheckpointDeferral::CheckpointDeferral(CheckpointDeferral&& other) noexcept
    : conn_(other.conn_), previous_(other.previous_) {
  // A moved-from object holds null, so only one destructor sets back the limit.
  other.conn_ = nullptr;
}

CheckpointDeferral::~CheckpointDeferral() {
  if (conn_ == nullptr) return;
  // The clamp fits the stored value into the engine's int argument; a negative reading sets back
  // 0.
  sqlite3_wal_autocheckpoint(conn_->handle(),
                             static_cast<int>(std::clamp<std::int64_t>(previous_, 0, INT_MAX)));
}

DbResult<void> checkpoint(Connection& conn) {
  // PASSIVE takes no lock and waits on no reader. Frame counts are not asked for, and a failure is
  // read from the connection's last error.
  if (sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr) != SQLITE_OK) {
    return conn.last_error();
  }
  return {};
}

}  // namespace db
