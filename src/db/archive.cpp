#include "db/archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "db/schema.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

// The backup carries the source's write-ahead mode in the file header; a
// rollback journal lets the archive stand alone, without side files.
constexpr const char* kStandaloneJournal = "PRAGMA journal_mode=DELETE;";

ResetError failed(std::string text) {
  return ResetError{ResetError::Kind::Failed, std::move(text)};
}

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

DbResult<void> copy_into(Connection& source, const std::string& path) {
  auto target = Connection::open(path);
  if (!target) return target.error();
  if (auto copied = copy_database(source, *target); !copied) return copied;
  return target->exec(kStandaloneJournal);
}

// Creates the archive file exclusively, so that an existing file is never
// replaced, readable by the owner only, then copies the database into it
// through `source`. The descriptor is closed before the engine opens the
// file: closing it later would drop the engine's locks on it.
ResetResult<void> write_archive(Connection& source, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed(os_error_text(errno));
  ::close(fd);
  if (auto copied = copy_into(source, path); !copied) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return failed(copied.error().text);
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

  std::error_code ec;
  done.archived = std::filesystem::exists(db_path, ec);
  if (ec) return failed(ec.message());
  if (done.archived) {
    if (auto written = write_archive(pause->connection(), done.archive_path); !written) {
      return written.error();
    }
  }

  // Every old connection is closed before the files go: the last one to
  // close removes the side files by name, which must not be the new ones.
  pause->retire_connections();
  if (!std::filesystem::remove(db_path, ec) && ec) return failed(ec.message());
  for (const char* side : {"-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(db_path + side, ignored);
  }

  if (auto opened = pause->reopen(); !opened) return failed(opened.error().text);
  if (auto made = recreate_tables(pause->connection()); !made) return failed(made.error().text);
  return done;
}

}  // namespace db
