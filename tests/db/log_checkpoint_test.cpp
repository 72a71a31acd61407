/*
 * Tests when committed writes get copied from the write-ahead log back into the database file.
 * in_file_alone queries only the database file, so it sees only the pages already copied back. An
 * ordinary commit copies them back once the log passes the limit. A CheckpointDeferral sets the
 * limit to 0 while it lives and restores it afterwards, which leaves db::checkpoint to do the
 * copying. update_ranks leaves the log uncopied, just as a deferral would.
 */
#include "db/log_checkpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/ranks.hpp"
#include "db/sqlite.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::query_text;

// A store of 600 ads of 4 KB of raw data each, whose commits copy the log
// back into the file once it holds 16 pages: writing every row writes far
// more than that.
class LogCheckpointTest : public testing::Test {
 protected:
  void SetUp() override {
    // The first 600 rows hold 4000 characters of raw data each. The TRUNCATE checkpoint copies
    // them into the file before the limit is set to 16 pages, so each test starts with the file
    // complete.
    conn_.emplace(testing_support::open_store(dir_));
    ASSERT_TRUE(
        conn_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                    "INSERT INTO ads (fingerprint, total_score, raw_data) "
                    "SELECT 'fp' || i, i % 7, printf('%.4000c', 'x') FROM n"));
    ASSERT_TRUE(conn_->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=16"));
  }

  std::string in_file_alone(std::string_view sql) {
    return testing_support::query_file_alone(dir_ / "store.db", sql);
  }

  static constexpr std::string_view kRewritten =
      "SELECT count(*) FROM ads WHERE raw_data LIKE 'y%'";
  void rewrite_every_row() {
    ASSERT_TRUE(conn_->exec("UPDATE ads SET raw_data = printf('%.4000c', 'y')"));
  }

  testing_support::TempDir dir_;
  std::optional<db::Connection> conn_;
};

TEST_F(LogCheckpointTest, CommitsCopyTheLogBackWithoutDeferral) {
  rewrite_every_row();
  EXPECT_EQ(in_file_alone(kRewritten), "600");
}

TEST_F(LogCheckpointTest, DeferredCommitsReachTheFileOnlyThroughCheckpoint) {
  {
    auto deferral = db::CheckpointDeferral::begin(*conn_);
    ASSERT_TRUE(deferral) << deferral.error().text;
    EXPECT_EQ(query_text(*conn_, "PRAGMA wal_autocheckpoint"), "0");
    rewrite_every_row();
  }
  EXPECT_EQ(query_text(*conn_, "PRAGMA wal_autocheckpoint"), "16");
  // While the deferral lasted, the rewrite was visible through the connection, but the file alone
  // still held none of it.
  EXPECT_EQ(query_text(*conn_, kRewritten), "600");
  EXPECT_EQ(in_file_alone(kRewritten), "0");
  ASSERT_TRUE(db::checkpoint(*conn_));
  EXPECT_EQ(in_file_alone(kRewritten), "600");
}

TEST_F(LogCheckpointTest, RenumberingLeavesTheLogToTheCaller) {
  // All 600 rows get a rank, but the file alone shows none until the explicit checkpoint.
  ASSERT_EQ(db::update_ranks(*conn_).value(), 600u);
  EXPECT_EQ(query_text(*conn_, "PRAGMA wal_autocheckpoint"), "16");
  EXPECT_EQ(in_file_alone("SELECT count(rank) FROM ads"), "0");
  ASSERT_TRUE(db::checkpoint(*conn_));
  EXPECT_EQ(in_file_alone("SELECT count(rank) FROM ads"), "600");
  // Later commits copy back as before.
  rewrite_every_row();
  EXPECT_EQ(in_file_alone(kRewritten), "600");
}

}  // namespace
