#pragma once
// Copying the write-ahead log back into the database file after a large
// write, once its caller has answered.
//
// A commit that leaves the log past its limit copies the log into the file
// and syncs both before it returns. After a renumbering that rewrote most of
// table `ads` that copy takes about as long as the writes did, so the
// renumbering keeps it out of its commit and leaves it to checkpoint(), run
// once the answer is out. The data is as safe either way: under the pool's
// `synchronous=NORMAL` a commit is never synced, only the copy is, and
// readers find the new pages in the log until they are copied.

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
