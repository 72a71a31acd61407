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
#include "db/upsert.hpp"
#include "support/outside_connection.hpp"
#include "support/patient_pool.hpp"
#include "support/refusing_vfs.hpp"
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

  auto conn = borrow();
  EXPECT_EQ(count(*conn, "ads"), "0");
  EXPECT_EQ(count(*conn, "settings"), "0");
  EXPECT_EQ(count(*conn, "scan_log"), "0");
  EXPECT_EQ(count(*conn, "sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "3");
  EXPECT_EQ(count(*conn, "sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), "0");
  EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal");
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

TEST_F(ArchiveReset, AWriteOnLoanWhenTheResetStartsReachesTheArchive) {
  auto borrowed = pool_->get();
  ASSERT_TRUE(borrowed);
  std::optional<db::DbConnection> held(std::move(*borrowed));
  std::promise<void> reset_starting;
  auto writer = std::async(std::launch::async, [&] {
    reset_starting.get_future().wait();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(db::upsert_batch(**held, ads_named({"on-loan"})));
    held.reset();
  });
  reset_starting.set_value();
  auto done = reset(now_);
  writer.get();
  ASSERT_TRUE(done) << done.error().text;
  auto archive = db::Connection::open(done->archive_path).value();
  EXPECT_EQ(fingerprints_in(archive), std::set<std::string>{"on-loan"});
}

TEST_F(ArchiveReset, ALoanThatOutlastsThePoolsWaitFailsTheResetAndChangesNothing) {
  pool_ = open_pool(300ms);
  store({"kept"});
  auto held = borrow();

  auto done = reset(now_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, db::ResetError::Kind::Pool);
  EXPECT_EQ(done.error().text, "timed out waiting for connection");
  EXPECT_FALSE(std::filesystem::exists(data_ / db::archive_file_name(now_)));
  EXPECT_EQ(fingerprints_in(*held), std::set<std::string>{"kept"});
  EXPECT_EQ(fingerprints_in(*borrow()), std::set<std::string>{"kept"});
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
}

// Another program with the file open would go on working on the archived
// file and write its journal beside the new one: the reset waits for no
// one, refuses, and leaves the store as it was.
TEST_F(ArchiveReset, AnotherProgramOnTheFileKeepsTheStoreAsItWas) {
  store({"kept"});
  testing_support::OutsideConnection outside(db_path_);
  ASSERT_EQ(outside.query("SELECT COUNT(*) FROM ads"), "1");

  auto refused = reset(now_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, db::ResetError::Kind::Failed);
  EXPECT_EQ(refused.error().text, "database is locked");
  EXPECT_FALSE(std::filesystem::exists(data_ / db::archive_file_name(now_)));
  store({"after"});
  EXPECT_EQ(outside.query("SELECT COUNT(*) FROM ads"), "2");
  outside.close();

  auto done = reset(now_);
  ASSERT_TRUE(done) << done.error().text;
  auto archive = db::Connection::open(done->archive_path).value();
  EXPECT_EQ(fingerprints_in(archive), (std::set<std::string>{"kept", "after"}));
}

// When the new database cannot be made (a full disk), the archive already
// holds the old store: the error says where it is.
TEST_F(ArchiveReset, ANewStoreThatCannotBeMadeKeepsTheArchiveAndSaysWhere) {
  store({"safe-1", "safe-2"});
  db::ResetResult<db::ArchiveReset> done = db::ArchiveReset{};
  {
    testing_support::NewDatabasesRefused full_disk;
    done = reset(now_);
  }
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, db::ResetError::Kind::Unfinished);
  EXPECT_EQ(done.error().text, "unable to open database file");
  EXPECT_EQ(done.error().archive_path, (data_ / db::archive_file_name(now_)).string());
  auto archive = db::Connection::open(done.error().archive_path).value();
  EXPECT_EQ(fingerprints_in(archive), (std::set<std::string>{"safe-1", "safe-2"}));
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
}

}  // namespace
