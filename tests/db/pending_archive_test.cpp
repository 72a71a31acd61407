#include "db/pending_archive.hpp"

#include <set>

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "db/store_files.hpp"
#include "support/outside_connection.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

using testing_support::query_text;

namespace {

namespace fs = std::filesystem;

constexpr const char* kArchive = "qelvo_ads_archive_20260105_143009.db";
constexpr const char* kOtherArchive = "qelvo_ads_archive_20260105_143010.db";

// What a reset killed at some step leaves in the data folder, and what the
// next start makes of it.
class PendingArchive : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.exec("PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(db::run_migrations(store_));
    ASSERT_TRUE(store_.exec("INSERT INTO ads (fingerprint) VALUES ('archived')"));
  }

  // A whole copy of the store under the partial name of `archive`.
  void write_partial_copy(const std::string& archive) {
    const std::string path = (data_ / db::partial_archive_name(archive)).string();
    auto copy = db::Statement::prepare(store_, "VACUUM INTO ?1");
    ASSERT_TRUE(copy);
    copy->bind(1, path);
    ASSERT_TRUE(copy->run());
  }

  void record(const std::string& partial_name) {
    auto transaction = db::Transaction::begin(store_);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db::record_pending_archive(store_, partial_name));
    ASSERT_TRUE(transaction->commit());
  }

  // The files of the data folder but the store's log and its index.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) {
      const std::string name = entry.path().filename().string();
      if (name != "qelvo_ads.db-wal" && name != "qelvo_ads.db-shm") names.insert(name);
    }
    return names;
  }

  std::string record_table() {
    return query_text(store_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'archive_pending'");
  }

  testing_support::TempDir dir_;
  fs::path data_ = dir_ / "data";
  bool made_ = fs::create_directories(data_);
  db::Connection store_ = db::Connection::open(db::database_path(data_.string())).value();
};

TEST_F(PendingArchive, ACommittedCopyTakesItsNameAndTheRecordGoes) {
  write_partial_copy(kArchive);
  record(db::partial_archive_name(kArchive));

  ASSERT_TRUE(db::finish_pending_archives(store_, data_.string()));
  EXPECT_EQ(files(), (std::set<std::string>{"qelvo_ads.db", kArchive}));
  EXPECT_EQ(record_table(), "0");
  auto archive = db::Connection::open((data_ / kArchive).string()).value();
  EXPECT_EQ(query_text(archive, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(archive, "SELECT fingerprint FROM ads"), "archived");
}

// Killed before its commit: the copy and its side files go, whatever is
// left of them; other files of the folder stay.
TEST_F(PendingArchive, ACopyThatNoCommitNamesIsRemoved) {
  write_partial_copy(kArchive);
  testing_support::write_file(data_ / (db::partial_archive_name(kArchive) + "-journal"), "j");
  testing_support::write_file(data_ / (db::partial_archive_name(kOtherArchive) + "-journal"), "j");
  testing_support::write_file(data_ / kOtherArchive, "an archive of the user's");
  testing_support::write_file(data_ / "notes.partial", "the user's");

  ASSERT_TRUE(db::finish_pending_archives(store_, data_.string()));
  EXPECT_EQ(files(), (std::set<std::string>{"qelvo_ads.db", kOtherArchive, "notes.partial"}));
}

// A record whose copy already has its name, or that names no partial copy
// of the folder at all, only goes.
TEST_F(PendingArchive, ARecordOfNoCopyIsDropped) {
  testing_support::write_file(data_ / "outside.db.partial", "x");
  for (const std::string& name :
       {db::partial_archive_name(kArchive), std::string("outside.db.partial"),
        std::string("qelvo_ads_archive_/../../outside.db.partial")}) {
    record(name);
  }
  ASSERT_TRUE(db::finish_pending_archives(store_, data_.string()));
  EXPECT_EQ(record_table(), "0");
  EXPECT_EQ(files(), (std::set<std::string>{"qelvo_ads.db", "outside.db.partial"}));
}

// A committed copy whose archive name is taken stays under its partial name
// with its record, for a later call.
TEST_F(PendingArchive, ATakenArchiveNameKeepsTheCopyAndItsRecord) {
  write_partial_copy(kArchive);
  record(db::partial_archive_name(kArchive));
  testing_support::write_file(data_ / kArchive, "not ours");

  auto finished = db::finish_pending_archives(store_, data_.string());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "File exists");
  EXPECT_EQ(record_table(), "1");
  EXPECT_EQ(fs::file_size(data_ / kArchive), std::string("not ours").size());

  fs::remove(data_ / kArchive);
  ASSERT_TRUE(db::finish_pending_archives(store_, data_.string()));
  EXPECT_EQ(files(), (std::set<std::string>{"qelvo_ads.db", kArchive}));
}

// With nothing to finish no lock is taken: a start is not held up by a
// writer of another program.
TEST_F(PendingArchive, NothingToFinishWaitsForNoLock) {
  testing_support::OutsideConnection outside(db::database_path(data_.string()));
  outside.query("BEGIN IMMEDIATE");
  store_.set_busy_timeout(std::chrono::milliseconds(0));
  EXPECT_TRUE(db::finish_pending_archives(store_, data_.string()));
  outside.query("ROLLBACK");
}

}  // namespace
