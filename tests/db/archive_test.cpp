#include "db/archive.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db/store_files.hpp"
#include "db/upsert.hpp"
#include "support/file_size_cap.hpp"
#include "support/outside_connection.hpp"
#include "support/patient_pool.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using testing_support::query_text;

namespace {

std::vector<models::IngestAd> ads_named(const std::vector<std::string>& fingerprints) {
  std::vector<models::IngestAd> ads(fingerprints.size());
  for (std::size_t i = 0; i < ads.size(); ++i) ads[i].fingerprint = fingerprints[i];
  return ads;
}

std::set<std::string> fingerprints_in(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, "SELECT fingerprint FROM ads");
  std::set<std::string> found;
  while (*stmt->step()) found.emplace(stmt->text(0));
  return found;
}

std::string count(db::Connection& conn, const std::string& from) {
  return query_text(conn, "SELECT COUNT(*) FROM " + from);
}

class ArchiveReset : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_);
    pool_ = open_pool(30s);
    auto conn = pool_->get();
    ASSERT_TRUE(conn && db::run_migrations(**conn));
  }

  std::unique_ptr<db::DbPool> open_pool(std::chrono::milliseconds wait) {
    db::PoolOptions options;
    options.path = db_path_;
    options.connection_timeout = wait;
    return std::move(testing_support::open_pool_patiently(options).value());
  }

  void store(const std::vector<std::string>& fingerprints) {
    auto conn = testing_support::borrow_patiently(*pool_);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::upsert_batch(**conn, ads_named(fingerprints)));
  }

  void store_setting(const std::string& key, const std::string& value) {
    auto conn = testing_support::borrow_patiently(*pool_);
    ASSERT_TRUE(conn);
    auto stmt = db::Statement::prepare(**conn, "INSERT INTO settings (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt);
    stmt->bind(1, std::string_view(key));
    stmt->bind(2, std::string_view(value));
    ASSERT_TRUE(stmt->run());
  }

  db::ResetResult<db::ArchiveReset> reset(std::chrono::system_clock::time_point now) {
    return db::archive_and_reset(*pool_, data_.string(), now);
  }

  db::DbConnection borrow() { return std::move(testing_support::borrow_patiently(*pool_).value()); }

  testing_support::TempDir dir_;
  std::filesystem::path data_ = dir_ / "data";
  std::string db_path_ = db::database_path(data_.string());
  std::unique_ptr<db::DbPool> pool_;
  const std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST(ArchiveFileName, IsTheLocalTimeToTheSecond) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 30;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local)) + 999ms;
  EXPECT_EQ(db::archive_file_name(at), "qelvo_ads_archive_20260105_143009.db");
}

TEST_F(ArchiveReset, ArchivesEveryAdAndSettingAndStartsOverEmpty) {
  std::vector<std::string> old;
  for (int i = 0; i < 50; ++i) old.push_back(fmt::format("old-{}", i));
  store(old);
  store_setting("scan_settings", R"({"auto_scan":false})");
  store_setting("qelvo_api_key", "key");
  // The writes are still in the journal, not yet in the database file.
  ASSERT_GT(std::filesystem::file_size(db_path_ + "-wal"), 0u);
  struct stat before {};
  ASSERT_EQ(::stat(db_path_.c_str(), &before), 0);
  const ino_t inode_before = before.st_ino;

  auto done = reset(now_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_TRUE(done->archived);
  EXPECT_EQ(done->archive_path, (data_ / db::archive_file_name(now_)).string());

  struct stat st {};
  ASSERT_EQ(::stat(done->archive_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    auto archive = db::Connection::open(done->archive_path).value();
    EXPECT_EQ(query_text(archive, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_text(archive, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(fingerprints_in(archive), std::set<std::string>(old.begin(), old.end()));
    EXPECT_EQ(query_text(archive, "SELECT value FROM settings WHERE key = 'qelvo_api_key'"), "key");
    EXPECT_EQ(count(archive, "settings"), "2");
  }

  // The store is the same file, emptied: what a start makes of a new one.
  struct stat live {};
  ASSERT_EQ(::stat(db_path_.c_str(), &live), 0);
  EXPECT_EQ(live.st_ino, inode_before);
  auto conn = borrow();
  EXPECT_EQ(count(*conn, "ads"), "0");
  EXPECT_EQ(count(*conn, "settings"), "0");
  EXPECT_EQ(count(*conn, "scan_log"), "0");
  EXPECT_EQ(count(*conn, "sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "3");
  EXPECT_EQ(count(*conn, "sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), "7");
  EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
  ASSERT_TRUE(db::upsert_batch(*conn, ads_named({"first-again"})));
  EXPECT_EQ(query_text(*conn, "SELECT id FROM ads WHERE fingerprint = 'first-again'"), "1");
}

TEST_F(ArchiveReset, LaterWritesLandInTheNewFileAndOldAdsNeverComeBack) {
  store({"old-1", "old-2"});
  ASSERT_TRUE(reset(now_));
  store({"new-1", "old-2"});

  auto outside = db::Connection::open(db_path_).value();
  EXPECT_EQ(fingerprints_in(outside), (std::set<std::string>{"new-1", "old-2"}));
  EXPECT_EQ(query_text(outside, "SELECT times_seen FROM ads WHERE fingerprint = 'old-2'"), "1");
}

TEST_F(ArchiveReset, WithoutADatabaseFileMakesNoArchiveAndCreatesTheTables) {
  store({"gone"});
  std::filesystem::remove(db_path_);

  auto done = reset(now_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_FALSE(done->archived);
  EXPECT_FALSE(std::filesystem::exists(done->archive_path));
  EXPECT_TRUE(std::filesystem::exists(db_path_));
  auto conn = borrow();
  EXPECT_EQ(count(*conn, "ads"), "0");
  EXPECT_EQ(count(*conn, "sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "3");
}

// A second reset within the same second finds the archive name taken: it
// fails with the system's reason and neither the store nor the first archive
// changes.
TEST_F(ArchiveReset, ATakenArchiveNameFailsAndChangesNothing) {
  store({"first"});
  auto first = reset(now_);
  ASSERT_TRUE(first);
  store({"second"});

  auto again = reset(now_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, db::ResetError::Kind::Failed);
  EXPECT_EQ(again.error().text, "File exists");

  auto conn = borrow();
  EXPECT_EQ(fingerprints_in(*conn), std::set<std::string>{"second"});
  auto archive = db::Connection::open(first->archive_path).value();
  EXPECT_EQ(fingerprints_in(archive), std::set<std::string>{"first"});
}

// The reset waits for no loan: a connection borrowed before it (which has
// read) is still on the same file and finds it emptied, and what it writes
// after the reset is in the store.
TEST_F(ArchiveReset, AConnectionOnLoanAcrossTheResetWorksOnTheEmptiedStore) {
  store({"before"});
  auto held = borrow();
  EXPECT_EQ(fingerprints_in(*held), std::set<std::string>{"before"});

  auto done = reset(now_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_TRUE(fingerprints_in(*held).empty());
  ASSERT_TRUE(db::upsert_batch(*held, ads_named({"after"})));
  EXPECT_EQ(fingerprints_in(*borrow()), std::set<std::string>{"after"});
  auto archive = db::Connection::open(done->archive_path).value();
  EXPECT_EQ(fingerprints_in(archive), std::set<std::string>{"before"});
}

// The archive stands alone: no journal, write-ahead or rollback, beside it or
// left under the live name.
TEST_F(ArchiveReset, LeavesNoSideFilesBesideTheArchive) {
  store({"a", "b"});
  auto done = reset(now_);
  ASSERT_TRUE(done) << done.error().text;
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(done->archive_path + side)) << side;
  }
  EXPECT_FALSE(std::filesystem::exists(db_path_ + "-journal"));
  // Only the store's own files and the archive are left.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(data_)) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"qelvo_ads.db", "qelvo_ads.db-wal", "qelvo_ads.db-shm",
                                          db::archive_file_name(now_)}));
}

// Other programs open the database file as they please. Whatever stage
// their connection is at when the reset runs, every file stays sound and
// every ad is in exactly one of them.
TEST_F(ArchiveReset, OutsideConnectionsAtEveryStageKeepEveryFileSound) {
  const struct {
    const char* stage;
    std::vector<std::string> before;  // statements run before the reset
  } cases[] = {
      {"opened, nothing read", {}},
      {"read and idle", {"SELECT COUNT(*) FROM ads"}},
      {"reading in a transaction", {"BEGIN", "SELECT COUNT(*) FROM ads"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    const std::string old_ad = fmt::format("old-{}", round);
    const std::string new_ad = fmt::format("new-{}", round);
    store({old_ad});
    testing_support::OutsideConnection outside(db_path_);
    for (const auto& sql : c.before) outside.query(sql);

    auto done = reset(now_ + std::chrono::seconds(round++));
    ASSERT_TRUE(done) << done.error().text;
    if (c.before.size() == 2) {
      // A reader keeps the snapshot it began with until it ends.
      EXPECT_EQ(outside.query("SELECT COUNT(*) FROM ads WHERE fingerprint = '" + old_ad + "'"),
                "1");
      outside.query("COMMIT");
    }
    EXPECT_EQ(outside.query("SELECT COUNT(*) FROM ads"), "0");
    store({new_ad});
    outside.query("INSERT INTO ads (fingerprint) VALUES ('outside-" + std::to_string(round) + "')");
    outside.query("UPDATE ads SET headline = 'outside edit' WHERE id <= 50");
    outside.close();

    auto archive = db::Connection::open(done->archive_path).value();
    EXPECT_EQ(query_text(archive, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fingerprints_in(archive), std::set<std::string>{old_ad});
    auto conn = borrow();
    EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fingerprints_in(*conn),
              (std::set<std::string>{new_ad, "outside-" + std::to_string(round)}));
    EXPECT_EQ(count(*conn, "ads WHERE headline = 'outside edit'"), "2");
    // The next case starts from an empty store again.
    ASSERT_TRUE(conn->exec("DELETE FROM ads"));
  }
}

// The copy cannot be written (as on a full disk: here no file may grow past
// 16 KiB, which a copy of the schema alone outgrows, while the reset writes
// nothing else before its copy is whole): nothing changes, and no partial
// copy is left behind.
TEST_F(ArchiveReset, ACopyThatCannotBeWrittenChangesNothing) {
  store({"safe-1", "safe-2"});
  db::ResetResult<db::ArchiveReset> done = db::ArchiveReset{};
  {
    testing_support::FileSizeCap full_disk(16 * 1024);
    done = reset(now_);
  }
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, db::ResetError::Kind::Failed);
  EXPECT_EQ(done.error().text, "disk I/O error");
  for (const auto& entry : std::filesystem::directory_iterator(data_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(db::kArchiveFilePrefix))
        << entry.path();
  }
  auto conn = borrow();
  EXPECT_EQ(fingerprints_in(*conn), (std::set<std::string>{"safe-1", "safe-2"}));
  EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
}

// Writers keep committing batches while the reset runs: each committed batch
// is found whole in exactly one of the archive and the new store.
TEST_F(ArchiveReset, EveryCommittedBatchEndsUpInTheArchiveOrTheNewStoreOnce) {
  constexpr int kWriters = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> batches_before_reset{0};
  std::vector<std::future<std::vector<std::string>>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::async(std::launch::async, [&, w] {
      std::vector<std::string> committed;
      for (int b = 0; !stop; ++b) {
        const std::vector<std::string> batch = {fmt::format("w{}-b{}-x", w, b),
                                                fmt::format("w{}-b{}-y", w, b)};
        auto conn = pool_->get();
        if (conn && db::upsert_batch(**conn, ads_named(batch))) {
          committed.insert(committed.end(), batch.begin(), batch.end());
          ++batches_before_reset;
        }
      }
      return committed;
    }));
  }
  while (batches_before_reset < 20) std::this_thread::yield();
  auto done = reset(now_);
  batches_before_reset = 0;
  while (batches_before_reset < 20) std::this_thread::yield();
  stop = true;
  std::multiset<std::string> committed;
  for (auto& writer : writers) {
    for (auto& fp : writer.get()) committed.insert(fp);
  }
  ASSERT_TRUE(done) << done.error().text;

  auto archive = db::Connection::open(done->archive_path).value();
  auto archived = fingerprints_in(archive);
  auto current = fingerprints_in(*borrow());
  EXPECT_FALSE(archived.empty());
  EXPECT_FALSE(current.empty());
  std::multiset<std::string> found(archived.begin(), archived.end());
  found.insert(current.begin(), current.end());
  EXPECT_EQ(found, committed);
  EXPECT_EQ(query_text(archive, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(*borrow(), "PRAGMA integrity_check"), "ok");
}

}  // namespace
