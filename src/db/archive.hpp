#pragma once
// Archive and reset: the one store operation that works on the database file
// itself. The database file becomes a time-stamped archive in the data
// folder and the store starts over on an empty database at the same path,
// without losing a committed write and without leaving a connection on the
// archived file. A process killed at any moment leaves every ad either in
// the database file or in the archive, and never a half-written archive.

#include <chrono>
#include <string>

#include <boost/system/result.hpp>

#include "db/pool.hpp"

namespace db {

// "qelvo_ads_archive_" followed by the local time as "%Y%m%d_%H%M%S" and ".db".
std::string archive_file_name(std::chrono::system_clock::time_point now);

struct ArchiveReset {
  std::string archive_path;  // the data folder joined with the archive name
  bool archived = false;     // false when there was no database file to archive
};

// Why a reset did not happen or did not complete.
struct ResetError {
  enum class Kind {
    Pool,        // connections on loan did not come back within the pool's wait; nothing changed
    Failed,      // nothing was archived; `text` is the operating system's or the engine's reason
    Unfinished,  // the archive at `archive_path` holds the old store, but the new one failed
  };
  Kind kind;
  std::string text;
  std::string archive_path = {};
};

template <class T>
using ResetResult = boost::system::result<T, ResetError>;

// Stops the pool lending, waits for its loans and closes every connection;
// folds the write-ahead journal into the database file and switches the file
// to a rollback journal, so that it stands alone, and makes it readable by
// the owner only (0600); then renames it to the archive name, which never
// replaces an existing file. That rename is the reset: before it nothing has
// changed, after it the old store is the archive. Then the side files are
// removed and the tables created, without indexes, on a fresh connection,
// which the pool lends first.
ResetResult<ArchiveReset> archive_and_reset(DbPool& pool, const std::string& data_dir,
                                            std::chrono::system_clock::time_point now);

}  // namespace db
