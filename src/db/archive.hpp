#pragma once
// Archive and reset: the one store operation that works on the database file
// itself. It copies the whole database to a new, time-stamped archive file in
// the data folder and starts the store over on an empty database at the
// same path, without losing a committed write and without leaving a
// connection on the removed file.

#include <chrono>
#include <string>

#include <boost/system/result.hpp>

#include "db/pool.hpp"

namespace db {

// "qelvo_ads_archive_" followed by the local time as "%Y%m%d_%H%M%S" and ".db".
std::string archive_file_name(std::chrono::system_clock::time_point now);

struct ArchiveReset {
  std::string archive_path;  // the data folder joined with the archive name
  bool archived = false;     // false when there was no database file to copy
};

// Why a reset did not happen or did not complete.
struct ResetError {
  enum class Kind {
    Pool,    // connections on loan did not come back within the pool's wait; nothing changed
    Failed,  // `text` is the operating system's or the engine's reason
  };
  Kind kind;
  std::string text;
};

template <class T>
using ResetResult = boost::system::result<T, ResetError>;

// Stops the pool lending, waits for its loans, copies the database (journal
// included) to a file created for it alone with permission bits 0600, closes
// every connection on the old file, removes the file and its "-wal" and
// "-shm" side files, and creates the tables without indexes on a fresh
// connection, which the pool then lends first.
// A failure before the old file is removed changes nothing (a partly written
// archive is removed again); one after it keeps the archive. A side file that
// cannot be removed is no failure.
ResetResult<ArchiveReset> archive_and_reset(DbPool& pool, const std::string& data_dir,
                                            std::chrono::system_clock::time_point now);

}  // namespace db
