#pragma once
// Copying the write-ahead log back into the database file after a large
// write, once its caller has answered.
//
// A commit that leaves the log past its limit copies the log into the file
// and syncs both before it returns. After a pass that rewrote most of table
// `ads` that copy takes about as long as the writes did, so the passes keep
// it out of their commits and leave it to checkpoint(), run once the answer
// is out. The data is as safe either way: a commit in this mode is not
// synced in any case, and the log is read like the file until it is copied.

#include <cstdint>

#include "db/error.hpp"

namespace db {

class Connection;

// While it lives, commits on `conn` leave the log as it is; when it goes,
// the connection's earlier limit is set back.
class CheckpointDeferral {
 public:
  static DbResult<CheckpointDeferral> begin(Connection& conn);
  CheckpointDeferral(CheckpointDeferral&& other) noexcept;
  CheckpointDeferral& operator=(CheckpointDeferral&&) = delete;
  ~CheckpointDeferral();

 private:
  CheckpointDeferral(Connection& conn, std::int64_t previous) : conn_(&conn), previous_(previous) {}
  Connection* conn_;
  std::int64_t previous_;  // pages, as PRAGMA wal_autocheckpoint reports it
};

// Copies as much of the log into the database file as no reader still
// needs, without waiting for any connection.
DbResult<void> checkpoint(Connection& conn);

}  // namespace db
