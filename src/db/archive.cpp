#include "db/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "db/schema.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

// A rollback journal exists only while a transaction writes, so a file in
// this mode stands alone: an archive needs no side files, and nothing of
// the live store's journal follows it to its new name.
constexpr const char* kStandaloneJournal = "PRAGMA journal_mode=DELETE";
constexpr std::string_view kStandaloneMode = "delete";

ResetError failed(std::string text) {
  return ResetError{ResetError::Kind::Failed, std::move(text)};
}

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// Leaving write-ahead mode folds the journal into the file and removes it;
// the engine does it only while no other connection, of this process or
// another, has the file open, and refuses otherwise ("database is locked"),
// without waiting. The connection is closed again at once: left open, it
// would follow the file to its new name and keep its journal under the old.
ResetResult<void> make_standalone(const std::string& db_path) {
  auto conn = Connection::open(db_path);
  if (!conn) return failed(conn.error().text);
  auto switched = Statement::prepare(*conn, kStandaloneJournal);
  if (!switched) return failed(switched.error().text);
  auto row = switched->step();
  if (!row) return failed(row.error().text);
  if (!*row || switched->text(0) != kStandaloneMode) return failed("database is locked");
  return {};
}

// The rename is the one step that commits the reset: the archive appears
// whole and the database file goes, together. RENAME_NOREPLACE leaves an
// existing archive of that name alone ("File exists").
ResetResult<void> rename_to_archive(const std::string& db_path, const std::string& archive_path) {
  // Only the owner may read the archive: the permission bits travel with the file.
  if (::chmod(db_path.c_str(), 0600) != 0) return failed(os_error_text(errno));
  if (::renameat2(AT_FDCWD, db_path.c_str(), AT_FDCWD, archive_path.c_str(), RENAME_NOREPLACE) !=
      0) {
    return failed(os_error_text(errno));
  }
  return {};
}

}  // namespace

std::string archive_file_name(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return std::string("qelvo_ads_archive_") + stamp + ".db";
}

ResetResult<ArchiveReset> archive_and_reset(DbPool& pool, const std::string& data_dir,
                                            std::chrono::system_clock::time_point now) {
  const std::string db_path = database_path(data_dir);
  ArchiveReset done{(std::filesystem::path(data_dir) / archive_file_name(now)).string(), false};

  auto pause = pool.pause_lending();
  if (!pause) return ResetError{ResetError::Kind::Pool, pause.error().text};
  // Every connection of the pool is closed before the file is touched: the
  // last one to close on a file removes its side files by name, which must
  // not be the new file's. A failure before the rename leaves the file as it
  // was; the pool then opens new connections on it when the pause ends.
  pause->retire_connections();

  std::error_code ec;
  done.archived = std::filesystem::exists(db_path, ec);
  if (ec) return failed(ec.message());
  if (done.archived) {
    if (auto standalone = make_standalone(db_path); !standalone) return standalone.error();
    if (auto renamed = rename_to_archive(db_path, done.archive_path); !renamed) {
      return renamed.error();
    }
  }
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    std::error_code ignored;
    std::filesystem::remove(db_path + side, ignored);
  }

  const auto unfinished = [&](std::string text) {
    if (!done.archived) return failed(std::move(text));
    return ResetError{ResetError::Kind::Unfinished, std::move(text), done.archive_path};
  };
  if (auto opened = pause->reopen(); !opened) return unfinished(opened.error().text);
  if (auto made = recreate_tables(pause->connection()); !made) {
    return unfinished(made.error().text);
  }
  return done;
}

}  // namespace db
