#include "db/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "db/log_checkpoint.hpp"
#include "db/pending_archive.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "db/store_files.hpp"

namespace db {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCopyInto = "VACUUM INTO ?1";
// Every row of the three tables, and their id counters, so that ids start
// at 1 again as in a store made afresh.
constexpr const char* kEmptyStore =
    "DELETE FROM ads;"
    "DELETE FROM scan_log;"
    "DELETE FROM settings;"
    "DELETE FROM sqlite_sequence WHERE name IN ('ads', 'scan_log');";
constexpr const char* kGiveSpaceBack = "VACUUM";
// The pool's connections commit without syncing the log; the reset's
// commit is synced, so that a power cut cannot keep the archive's name
// and lose the emptying.
constexpr const char* kSyncedCommits = "PRAGMA synchronous=FULL";
constexpr const char* kPoolCommits = "PRAGMA synchronous=NORMAL";

ResetError failed(std::string text) {
  return ResetError{ResetError::Kind::Failed, std::move(text)};
}

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

ResetResult<void> sync_file(const std::string& path) {
  if (auto synced = sync_to_disk(path); !synced) return failed(synced.error());
  return {};
}

// Only the owner may read an archive. The file is made here, exclusively,
// and the engine writes the copy into it.
ResetResult<void> create_owner_only(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed(os_error_text(errno));
  const bool owner_only = ::fchmod(fd, 0600) == 0;  // whatever the umask took away
  const int err = errno;
  ::close(fd);
  if (!owner_only) return failed(os_error_text(err));
  return {};
}

// Into the file made by create_owner_only(). The copy is a database of its
// own in a rollback journal mode, so it needs no side files. It is synced
// with its folder entry before the commit that relies on it.
ResetResult<void> copy_store(Connection& copier, const std::string& data_dir,
                             const std::string& partial_path) {
  auto copy = Statement::prepare(copier, kCopyInto);
  if (!copy) return failed(copy.error().text);
  copy->bind(1, partial_path);
  if (auto copied = copy->run(); !copied) return failed(copied.error().text);
  if (auto synced = sync_file(partial_path); !synced) return synced;
  return sync_file(data_dir.empty() ? "." : data_dir);
}

// A copy that was never committed: nobody but this reset knows of it.
void discard(const std::string& partial_path) {
  std::error_code ignored;
  fs::remove(partial_path, ignored);
  fs::remove(partial_path + "-journal", ignored);
}

// While it lives, the connection's commits are synced.
class SyncedCommits {
 public:
  explicit SyncedCommits(Connection& conn) : conn_(conn) {}
  SyncedCommits(const SyncedCommits&) = delete;
  SyncedCommits& operator=(const SyncedCommits&) = delete;
  ~SyncedCommits() { static_cast<void>(conn_.exec(kPoolCommits)); }
  DbResult<void> begin() { return conn_.exec(kSyncedCommits); }

 private:
  Connection& conn_;
};

// The reset's one transaction: under the write lock the copy is made from
// the second connection, which reads the last commit, the same state that
// the lock holder sees; then the store is emptied and the copy recorded.
ResetResult<void> copy_and_empty(Connection& holder, Connection& copier,
                                 const std::string& data_dir, const std::string& partial_name) {
  const std::string partial_path = (fs::path(data_dir) / partial_name).string();
  SyncedCommits synced(holder);
  if (auto set = synced.begin(); !set) return failed(set.error().text);
  auto transaction = Transaction::begin(holder);
  if (!transaction) return failed(transaction.error().text);
  // A file of that name that this reset did not create is never removed.
  if (auto created = create_owner_only(partial_path); !created) return created;
  if (auto copied = copy_store(copier, data_dir, partial_path); !copied) {
    discard(partial_path);
    return copied;
  }
  auto emptied = run_migrations(holder);
  if (emptied) emptied = holder.exec(kEmptyStore);
  if (emptied) emptied = record_pending_archive(holder, partial_name);
  if (!emptied) {
    discard(partial_path);
    return failed(emptied.error().text);
  }
  if (auto committed = transaction->commit(); !committed) return failed(committed.error().text);
  return {};
}

// Nothing to archive: the file at the database path was removed under the
// pool. Its connections are closed before a new file exists, since the last
// connection on a file removes side files by name.
ResetResult<ArchiveReset> start_over_in_new_file(DbPool& pool, ArchiveReset done) {
  auto pause = pool.pause_lending();
  if (!pause) return ResetError{ResetError::Kind::Pool, pause.error().text};
  pause->retire_connections();
  if (auto opened = pause->reopen(); !opened) return failed(opened.error().text);
  if (auto made = run_migrations(pause->connection()); !made) return failed(made.error().text);
  return done;
}

}  // namespace

std::string archive_file_name(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return std::string(kArchiveFilePrefix) + stamp + ".db";
}

ResetResult<ArchiveReset> archive_and_reset(DbPool& pool, const std::string& data_dir,
                                            std::chrono::system_clock::time_point now) {
  // Two resets of this process never run side by side: the second finds
  // the first one's archive name taken, or makes its own archive after it.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);

  const std::string archive_name = archive_file_name(now);
  ArchiveReset done{(fs::path(data_dir) / archive_name).string(), true};
  std::error_code ec;
  const bool file_exists = fs::exists(database_path(data_dir), ec);
  if (ec) return failed(ec.message());
  if (!file_exists) {
    done.archived = false;
    return start_over_in_new_file(pool, std::move(done));
  }

  auto holder = pool.get();
  if (!holder) return ResetError{ResetError::Kind::Pool, holder.error().text};
  auto copier = pool.get();
  if (!copier) return ResetError{ResetError::Kind::Pool, copier.error().text};
  // An earlier reset killed after its commit: its copy takes its name
  // first, so that this copy holds no record of it.
  if (auto finished = finish_pending_archives(**holder, data_dir); !finished) {
    return failed(finished.error());
  }
  struct stat taken {};
  if (::lstat(done.archive_path.c_str(), &taken) == 0) return failed(os_error_text(EEXIST));

  const std::string partial_name = partial_archive_name(archive_name);
  if (auto reset = copy_and_empty(**holder, **copier, data_dir, partial_name); !reset) {
    // A commit that reported a failure may still have reached the log: the
    // record decides whether the copy is kept.
    static_cast<void>(finish_pending_archives(**holder, data_dir));
    return reset.error();
  }
  if (auto named = name_archive(data_dir, partial_name); !named) {
    return ResetError{ResetError::Kind::Unnamed, named.error(),
                      (fs::path(data_dir) / partial_name).string()};
  }
  // What is left is tidying; a failure here loses nothing. A record left
  // behind names a copy that is gone and goes with the next reset or start.
  static_cast<void>(clear_pending_archive(**holder, partial_name));
  if ((**holder).exec(kGiveSpaceBack)) static_cast<void>(checkpoint(**holder));
  return done;
}

}  // namespace db
