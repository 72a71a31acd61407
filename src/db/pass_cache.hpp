#pragma once
// A page cache sized for a pass over the whole of table `ads`, on the pass's
// own connection, for as long as the pass runs.

#include <cstdint>

#include "db/error.hpp"

namespace db {

class Connection;

// While it lives, the connection's page cache may hold `kib` KiB. The index
// pages that a pass's writes land on at random then stay in memory instead of
// being evicted and written to the log again and again. When it goes, the
// connection's earlier limit is set back and the pages beyond it are handed
// back to the system, so that the process's memory returns to its level
// before the pass.
class PassCache {
 public:
  static DbResult<PassCache> widen(Connection& conn, std::int64_t kib);
  PassCache(PassCache&& other) noexcept;
  PassCache& operator=(PassCache&&) = delete;
  ~PassCache();

 private:
  PassCache(Connection& conn, std::int64_t previous) : conn_(&conn), previous_(previous) {}
  Connection* conn_;
  std::int64_t previous_;  // as PRAGMA cache_size reports it
};

// Room for the score and label indexes of a million ads and the table pages
// being written, well under the process's memory budget.
inline constexpr std::int64_t kPassCacheKib = 256 * 1024;

}  // namespace db
