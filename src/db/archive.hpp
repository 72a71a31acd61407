#pragma once
// Archive and reset: a complete copy of the store becomes a time-stamped
// archive in the data folder, and the store starts over empty at the same
// path. Both go through the engine alone: the database file and its side
// files are never renamed, removed or truncated, since other programs (the
// scanner, the sqlite3 tool, the user's scripts) may hold them open at any
// moment, and a file moved or removed under a connection is corrupted by
// it. Those connections simply find the store empty afterwards.
//
// The copy is made while the reset holds the write lock, and the store is
// emptied in the same write transaction, so no write falls between them;
// that transaction's commit is the reset (see pending_archive.hpp). A
// process killed at any moment leaves every ad either in the store or in
// the archive, and never a partial copy under an archive's name.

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
    Pool,     // no connection within the pool's wait; nothing changed
    Failed,   // nothing changed; `text` is the operating system's or the engine's reason
    Unnamed,  // the store was reset and `archive_path` holds the whole copy, but it could not
              // take its archive name; the next reset or start gives it that name
  };
  Kind kind;
  std::string text;
  std::string archive_path = {};
};

template <class T>
using ResetResult = boost::system::result<T, ResetError>;

// Takes the write lock on one pooled connection (waiting within the busy
// time-out), copies the store from a second one into a partial archive file
// (0600, created exclusively), syncs it, then empties the three tables and
// the id counters, recording the copy, in the same transaction. After the
// commit the copy takes its archive name, which never replaces a file, and
// `VACUUM` gives the freed space back. The indexes stay, as in a store
// that a start makes.
//
// When no file exists at the database path (removed by someone else), there
// is nothing to archive: the pool's connections, left on the removed file,
// are closed and the schema is made in a new file.
ResetResult<ArchiveReset> archive_and_reset(DbPool& pool, const std::string& data_dir,
                                            std::chrono::system_clock::time_point now);

}  // namespace db
