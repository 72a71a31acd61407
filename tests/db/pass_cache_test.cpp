/*
 * Tests that db::PassCache::widen sets the connection's page cache for as long as the object lives
 * and then puts the old limit back. The scoring and ranking passes must also leave cache_size and
 * wal_autocheckpoint as they found them. SetUp sets a cache size of -8000, so any change shows up
 * in the checks.
 */
#include "db/pass_cache.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "db/ranks.hpp"
#include "db/sqlite.hpp"
#include "scorer/score_all.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::query_text;

class PassCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(testing_support::open_store(dir_));
    ASSERT_TRUE(conn_->exec("PRAGMA cache_size=-8000"));
  }
  testing_support::TempDir dir_;
  std::optional<db::Connection> conn_;
};

TEST_F(PassCacheTest, WidensWhileItLivesAndSetsTheLimitBack) {
  {
    auto cache = db::PassCache::widen(*conn_, 4096);
    ASSERT_TRUE(cache) << cache.error().text;
    // A negative cache_size is a size in KiB, so 4096 is stored as -4096.
    EXPECT_EQ(query_text(*conn_, "PRAGMA cache_size"), "-4096");
  }
  EXPECT_EQ(query_text(*conn_, "PRAGMA cache_size"), "-8000");
}

// The passes leave the connection as they found it, failed or not: its
// page cache and its limit for copying the log back.
TEST_F(PassCacheTest, PassesLeaveTheConnectionsLimits) {
  ASSERT_TRUE(conn_->exec("PRAGMA wal_autocheckpoint=77"));
  const auto expect_limits = [&] {
    EXPECT_EQ(query_text(*conn_, "PRAGMA cache_size"), "-8000");
    EXPECT_EQ(query_text(*conn_, "PRAGMA wal_autocheckpoint"), "77");
  };
  ASSERT_TRUE(
      conn_->exec("INSERT INTO ads (fingerprint, headline) VALUES ('a', 'One'), ('b', 'Two')"));
  ASSERT_TRUE(scorer::score_all_ads(*conn_));
  expect_limits();
  ASSERT_TRUE(db::update_ranks(*conn_));
  expect_limits();
  ASSERT_TRUE(conn_->exec("UPDATE ads SET total_score = -1, rank = NULL"));
  // This trigger makes every UPDATE on ads abort. Both passes then fail, and the limits must still
  // be restored.
  ASSERT_TRUE(conn_->exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON ads BEGIN SELECT RAISE(ABORT, 'x'); END"));
  EXPECT_FALSE(scorer::score_all_ads(*conn_));
  EXPECT_FALSE(db::update_ranks(*conn_));
  expect_limits();
}

}  // namespace
