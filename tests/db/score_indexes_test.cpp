/*
 * Exercises dropping and rebuilding the two score indexes on `ads`. Each test opens a fresh store
 * with three rows and begins a transaction. It then calls drop_score_indexes, which returns the
 * indexes it removed, and passes that result back to create_score_indexes. Both tests commit and
 * run an integrity check. The first test also compares the stored index SQL before and after.
 */
#include "db/score_indexes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/sqlite.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::query_text;

// Joins the stored CREATE statements of both indexes, ordered by name, into one text. group_concat
// over no rows gives SQL NULL, which query_text reports as "NULL".
constexpr const char* kScoreIndexSql =
    "SELECT group_concat(sql, ' | ') FROM (SELECT sql FROM sqlite_schema WHERE type = 'index' "
    "AND name IN ('idx_ads_total_score', 'idx_ads_ad_label_score') ORDER BY name)";

class ScoreIndexes : public testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(testing_support::open_store(dir_));
    ASSERT_TRUE(
        conn_->exec("INSERT INTO ads (fingerprint, ad_label, total_score) VALUES ('a', 'x', 2.0), "
                    "('b', NULL, 1.0), ('c', 'x', 3.0)"));
  }
  testing_support::TempDir dir_;
  std::optional<db::Connection> conn_;
};

TEST_F(ScoreIndexes, BuiltAgainAsTheSchemaDefinesThem) {
  const std::string before = query_text(*conn_, kScoreIndexSql);
  ASSERT_TRUE(conn_->exec("BEGIN"));
  auto dropped = db::drop_score_indexes(*conn_);
  ASSERT_TRUE(dropped) << dropped.error().text;
  EXPECT_EQ(dropped->size(), 2u);
  EXPECT_EQ(query_text(*conn_, kScoreIndexSql), "NULL");
  // Negating the scores while the indexes are gone shows that the rebuilt index reflects the
  // current data. Scores 2, 1, 3 become -2, -1, -3, so the descending order is b, a, c.
  ASSERT_TRUE(conn_->exec("UPDATE ads SET total_score = -total_score"));
  ASSERT_TRUE(db::create_score_indexes(*conn_, *dropped));
  ASSERT_TRUE(conn_->exec("COMMIT"));
  EXPECT_EQ(query_text(*conn_, kScoreIndexSql), before);
  EXPECT_EQ(query_text(*conn_, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(*conn_,
                       "SELECT group_concat(fingerprint, '') FROM (SELECT fingerprint "
                       "FROM ads INDEXED BY idx_ads_total_score ORDER BY total_score DESC)"),
            "bac");
}

// An index someone defined otherwise under the same name is left as it is.
TEST_F(ScoreIndexes, LeavesAnIndexDefinedOtherwise) {
  ASSERT_TRUE(conn_->exec("DROP INDEX idx_ads_total_score"));
  ASSERT_TRUE(conn_->exec("CREATE INDEX idx_ads_total_score ON ads(total_score)"));
  ASSERT_TRUE(conn_->exec("BEGIN"));
  auto dropped = db::drop_score_indexes(*conn_);
  ASSERT_TRUE(dropped) << dropped.error().text;
  // Only the index whose definition matches the schema's is dropped, so one entry comes back and
  // the differently defined one stays in place.
  ASSERT_EQ(dropped->size(), 1u);
  EXPECT_EQ(query_text(*conn_, "SELECT sql FROM sqlite_schema WHERE name = 'idx_ads_total_score'"),
            "CREATE INDEX idx_ads_total_score ON ads(total_score)");
  ASSERT_TRUE(db::create_score_indexes(*conn_, *dropped));
  ASSERT_TRUE(conn_->exec("COMMIT"));
  EXPECT_EQ(query_text(*conn_, "PRAGMA integrity_check"), "ok");
}

}  // namespace
