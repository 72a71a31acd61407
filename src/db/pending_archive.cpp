/*
 * Keeps the record that lets a reset's copy outlive a crash. A one-column table, archive_pending,
 * is made on its first record and dropped with its last one; it names partial copies whose reset
 * committed. finish_pending_archives squares the folder with the record inside one transaction:
 * recorded copies take their archive names, copies nobody recorded are removed with their side
 * files, and the records are deleted. name_archive renames without replacing a file and syncs the
 * folder. sync_to_disk fsyncs a path, whether a file or a folder.
 */
#include "db/pending_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "db/sqlite.hpp"
#include "db/store_files.hpp"

namespace db {

namespace {

namespace fs = std::filesystem;

using TextResult = boost::system::result<void, std::string>;

constexpr const char* kCreateRecord =
    "CREATE TABLE IF NOT EXISTS archive_pending (partial_name TEXT PRIMARY KEY NOT NULL)";
constexpr const char* kInsertRecord = "INSERT INTO archive_pending (partial_name) VALUES (?1)";
constexpr const char* kRecordExists =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'archive_pending'";
constexpr const char* kRecords = "SELECT partial_name FROM archive_pending";
constexpr const char* kDeleteRecord = "DELETE FROM archive_pending WHERE partial_name = ?1";
constexpr const char* kAnyRecord = "SELECT 1 FROM archive_pending LIMIT 1";
constexpr const char* kDropRecord = "DROP TABLE archive_pending";

// A partial copy's side files carry these suffixes; they are stripped when listing and removed
// along with the copy.
constexpr const char* kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// An empty data folder means the current one. Syncing a folder makes its renames and new or
// removed entries durable.
TextResult sync_folder(const std::string& data_dir) {
  return sync_to_disk(data_dir.empty() ? "." : data_dir);
}

// The partial copies in the data folder, by name, also those of which only
// a side file is left.
std::set<std::string> partial_copies(const std::string& data_dir) {
  std::set<std::string> found;
  std::error_code error;
  // A listing error stops the loop without a report: a folder that cannot be opened yields an
  // empty set.
  for (fs::directory_iterator entries(data_dir.empty() ? "." : data_dir, error), end;
       !error && entries != end; entries.increment(error)) {
    const fs::path file_name = entries->path().filename();
    std::string_view name = file_name.native();
    // At most one suffix is stripped: a leftover "name-wal" counts as the copy "name" even when
    // that file itself is gone.
    for (const std::string_view suffix : kSideFileSuffixes) {
      if (name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
        break;
      }
    }
    // Only names that yield an archive name count, so every other file in the folder is ignored.
    if (!archive_name_of_partial(name).empty()) found.emplace(name);
  }
  return found;
}

DbResult<bool> has_records(Connection& conn) {
  auto exists = Statement::prepare(conn, kRecordExists);
  if (!exists) return exists.error();
  // A row means the table exists, even when it holds no records.
  return exists->step();
}

DbResult<std::vector<std::string>> records(Connection& conn) {
  auto read = Statement::prepare(conn, kRecords);
  if (!read) return read.error();
  std::vector<std::string> names;
  for (;;) {
    auto row = read->step();
    if (!row) return row.error();
    if (!*row) return names;
    // Each name is copied into its own string, so the list outlives the statement.
    names.emplace_back(read->text(0));
  }
}

DbResult<bool> any_record(Connection& conn) {
  auto any = Statement::prepare(conn, kAnyRecord);
  if (!any) return any.error();
  return any->step();
}

// The table goes with its last record, so that a store between resets has
// only its own tables.
DbResult<void> delete_record(Connection& conn, std::string_view partial_name) {
  auto remove = Statement::prepare(conn, kDeleteRecord);
  if (!remove) return remove.error();
  remove->bind(1, partial_name);
  if (auto done = remove->run(); !done) return done;
  auto left = any_record(conn);
  if (!left) return left.error();
  // Records remain, so the table is kept.
  if (*left) return {};
  return conn.exec(kDropRecord);
}

// A copy that no commit names: the copy and whatever side files it has.
void remove_partial(const std::string& data_dir, const std::string& partial_name) {
  const std::string path = (fs::path(data_dir) / partial_name).string();
  std::error_code ignored;
  fs::remove(path, ignored);
  for (const char* suffix : kSideFileSuffixes) fs::remove(path + suffix, ignored);
}

}  // namespace

TextResult sync_to_disk(const std::string& path) {
  // Opened read-only, which also works for a folder. errno is saved before close() so that close
  // cannot overwrite it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return os_error_text(err);
  return {};
}

DbResult<void> record_pending_archive(Connection& conn, std::string_view partial_name) {
  // Runs in the caller's transaction, so the record commits or vanishes with the reset. Being the
  // primary key, a name already recorded fails the insert.
  if (auto made = conn.exec(kCreateRecord); !made) return made;
  auto insert = Statement::prepare(conn, kInsertRecord);
  if (!insert) return insert.error();
  insert->bind(1, partial_name);
  return insert->run();
}

TextResult name_archive(const std::string& data_dir, std::string_view partial_name) {
  const fs::path folder(data_dir);
  const std::string partial = (folder / partial_name).string();
  // The archive's name is derived from the partial name.
  const std::string archive = (folder / archive_name_of_partial(partial_name)).string();
  // RENAME_NOREPLACE leaves a file of the archive's name alone ("File exists").
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) != 0) {
    return os_error_text(errno);
  }
  // The rename has already happened when a failed folder sync is reported.
  return sync_folder(data_dir);
}

DbResult<void> clear_pending_archive(Connection& conn, std::string_view partial_name) {
  // Deleting the record and possibly dropping the table commit together.
  auto transaction = Transaction::begin(conn);
  if (!transaction) return transaction.error();
  if (auto deleted = delete_record(conn, partial_name); !deleted) return deleted;
  return transaction->commit();
}

TextResult finish_pending_archives(Connection& conn, const std::string& data_dir) {
  auto recorded = has_records(conn);
  if (!recorded) return recorded.error().text;
  // With no table and no partial file there is nothing to finish, and no transaction is begun.
  if (!*recorded && partial_copies(data_dir).empty()) return {};

  auto transaction = Transaction::begin(conn);
  if (!transaction) return transaction.error().text;
  // Read again under the lock: a reset of another process may have
  // committed meanwhile.
  recorded = has_records(conn);
  if (!recorded) return recorded.error().text;
  std::set<std::string> partials = partial_copies(data_dir);
  if (*recorded) {
    auto names = records(conn);
    if (!names) return names.error().text;
    for (const std::string& name : *names) {
      // A name that is no partial copy of this folder was not written by a
      // reset: it names nothing to finish.
      if (!archive_name_of_partial(name).empty() && partials.erase(name) > 0) {
        // A failed rename returns before the commit, so the records are not deleted.
        if (auto named = name_archive(data_dir, name); !named) return named.error();
      }
      if (auto deleted = delete_record(conn, name); !deleted) return deleted.error().text;
    }
  }
  // What remains was never recorded: copies whose reset did not commit.
  for (const std::string& name : partials) remove_partial(data_dir, name);
  // The renames and removals are made durable before the commit that deletes the records naming
  // them.
  if (auto synced = sync_folder(data_dir); !synced) return synced.error();
  if (auto committed = transaction->commit(); !committed) return committed.error().text;
  return {};
}

}  // namespace db
