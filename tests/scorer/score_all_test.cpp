/*
 * Tests scorer::score_all_ads, the pass that reads every ad, computes its headline, freshness,
 * engagement, saturation and total scores and writes them back. Each test gets a fresh store in a
 * temporary directory from the ScoreAllAds fixture. It inserts ads with insert_ad, whose five
 * score columns start at -1, runs the pass, and reads the results back with stored_scores. The
 * cases cover the computed values, rows skipped for unreadable column types, writes limited to
 * rows whose stored values differ, changes made by a second connection during the pass, and
 * failures that return an error and leave every row at -1. Progress handlers on the pass's
 * connection let a test act in the middle of its read.
 */
#include "scorer/score_all.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/settings.hpp"
#include "db/sqlite.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::open_store;
using testing_support::query_text;

// The ten columns that the pass reads besides `id`, in its order.
constexpr const char* kInsertPrefix =
    "INSERT INTO ads (fingerprint, headline, first_seen, like_count, comment_count, "
    "share_count, times_seen, longevity_days, lp_has_video, lp_has_form, lp_has_cta, "
    "headline_score, freshness_score, engagement_score, saturation_penalty, total_score) VALUES ";

// Inserts an ad whose five score columns hold -1, so that a row the pass
// leaves alone is told apart from one it wrote. Returns the new id.
std::int64_t insert_ad(db::Connection& conn, const std::string& values) {
  // Being static, serial keeps counting across tests, so no two ads inserted in one process share
  // a fingerprint.
  static int serial = 0;
  // values fills the ten columns from headline to lp_has_cta; the five -1 fill the score columns
  // in kInsertPrefix order.
  const std::string sql = std::string(kInsertPrefix) + "('fp" + std::to_string(++serial) + "', " +
                          values + ", -1, -1, -1, -1, -1)";
  // Throwing here makes a bad row fail the test at the insert instead of in a later comparison.
  if (auto done = conn.exec(sql.c_str()); !done) throw std::runtime_error(done.error().text);
  // last_insert_rowid is kept per connection, so it is the id of the row just inserted through
  // conn.
  return std::stoll(query_text(conn, "SELECT last_insert_rowid()"));
}

struct Scores {
  double headline, freshness, engagement, saturation, total;
};

Scores stored_scores(db::Connection& conn, std::int64_t id) {
  auto stmt = db::Statement::prepare(
      conn,
      "SELECT headline_score, freshness_score, engagement_score, saturation_penalty, "
      "total_score FROM ads WHERE id = ?1");
  if (!stmt) throw std::runtime_error(stmt.error().text);
  stmt->bind(1, id);
  // A step error and a missing row (a false value) both throw.
  if (auto row = stmt->step(); !row || !*row) throw std::runtime_error("no such ad");
  return {stmt->real(0), stmt->real(1), stmt->real(2), stmt->real(3), stmt->real(4)};
}

// A row is unwritten only if all five columns still hold the -1 that insert_ad stored.
void expect_untouched(db::Connection& conn, std::int64_t id) {
  const Scores got = stored_scores(conn, id);
  for (double score : {got.headline, got.freshness, got.engagement, got.saturation, got.total}) {
    EXPECT_EQ(score, -1.0);
  }
}

class ScoreAllAds : public testing::Test {
 protected:
  // From here on, table `writes` counts the rows that UPDATEs of `ads` write.
  void count_writes() {
    // The trigger fires once for each updated row, even when the new values equal the old ones.
    // The count therefore shows whether the pass issued an UPDATE at all.
    ASSERT_TRUE(conn_.exec(
        "CREATE TABLE writes (n INTEGER); INSERT INTO writes VALUES (0);"
        "CREATE TRIGGER counted AFTER UPDATE ON ads BEGIN UPDATE writes SET n = n + 1; END"));
  }
  std::string writes() { return query_text(conn_, "SELECT n FROM writes"); }

  // Another connection on the same file.
  db::Connection outside() {
    auto conn = db::Connection::open((dir_ / "store.db").string());
    if (!conn) throw std::runtime_error(conn.error().text);
    // Without a busy timeout, this connection would fail at once with SQLITE_BUSY while conn_
    // holds a lock.
    conn->set_busy_timeout(std::chrono::seconds(15));
    return std::move(*conn);
  }

  // dir_ is declared before conn_, so it is built first and destroyed last: the connection closes
  // before the directory goes.
  testing_support::TempDir dir_;
  db::Connection conn_ = open_store(dir_);
};

struct Case {
  const char* name;
  std::string values;  // headline .. lp_has_cta
  Scores expected;
};

TEST_F(ScoreAllAds, WritesTheScoresOfEveryAd) {
  // In "all NULL" the total 1.0 is freshness 5.0 times 0.2. In "every trait" 1.025 is headline 4.1
  // times 0.25, and -0.4 is penalty 4.0 times 0.1, like -0.03 for 0.3 below. In "32-bit extremes"
  // the total 3.0 is that 1.0 plus engagement 10.0 times 0.2. A total pushed below zero by
  // longevity -100 is stored as 0.
  const Case cases[] = {
      {"all NULL",
       "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
       {0.0, 5.0, 0.0, 0.0, 1.0}},
      {"negative total stored as zero",
       "NULL, '2000-01-01 00:00:00', NULL, NULL, NULL, NULL, -100.0, NULL, NULL, NULL",
       {0.0, 1.0, 0.0, 0.0, 0.0}},
      {"every trait",
       "'Top 10 Tips', NULL, 100, 0, 0, 20, 100.0, 1, 1, 1",
       {4.1, 5.0, 5.0, 4.0, 1.025 + 1.0 + 1.0 + 1.2 + 0.5 - 0.4}},
      {"seen an hour ago",
       "'Why?', datetime('now', '-1 hour'), 10, 0, 0, 1, 0.0, 0, 1, 0",
       {1.5, 10.0, 2.5, 0.0, 0.375 + 2.0 + 0.5 + 0.45}},
      {"empty texts, any non-zero flag is true",
       "'', '', 0, 0, 0, 1, 0.0, 7, 0, 0",
       {0.0, 5.0, 0.0, 0.0, 1.0 + 0.45}},
      {"longevity term and penalty",
       "NULL, NULL, NULL, NULL, NULL, NULL, 20.0, NULL, NULL, NULL",
       {0.0, 5.0, 0.0, 0.3, 1.0 + 0.2 - 0.03}},
      {"32-bit extremes",
       "NULL, NULL, 2147483647, NULL, NULL, -2147483648, NULL, 0, 0, 0",
       {0.0, 5.0, 10.0, 0.0, 3.0}},
  };
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) ids.push_back(insert_ad(conn_, c.values));

  const auto scored = scorer::score_all_ads(conn_);
  ASSERT_TRUE(scored) << scored.error().text;
  // The returned count is the number of ads scored, here all seven.
  EXPECT_EQ(*scored, std::size(cases));

  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Scores got = stored_scores(conn_, ids[i]);
    const Scores& want = cases[i].expected;
    EXPECT_NEAR(got.headline, want.headline, 1e-9);
    EXPECT_NEAR(got.freshness, want.freshness, 1e-9);
    EXPECT_NEAR(got.engagement, want.engagement, 1e-9);
    EXPECT_NEAR(got.saturation, want.saturation, 1e-9);
    EXPECT_NEAR(got.total, want.total, 1e-9);
  }
}

TEST_F(ScoreAllAds, SkipsUnreadableRows) {
  // Each row holds one value of a type or range the pass refuses. The pass skips such rows without
  // failing, so only the one readable row is counted.
  const std::pair<const char*, std::string> unreadable[] = {
      {"text like count", "NULL, NULL, 'many', NULL, NULL, NULL, NULL, NULL, NULL, NULL"},
      {"count beyond 32 bits", "NULL, NULL, NULL, 3000000000, NULL, NULL, NULL, NULL, NULL, NULL"},
      {"real count", "NULL, NULL, NULL, NULL, 1.5, NULL, NULL, NULL, NULL, NULL"},
      {"times seen below 32 bits",
       "NULL, NULL, NULL, NULL, NULL, -2147483649, NULL, NULL, NULL, NULL"},
      {"text longevity", "NULL, NULL, NULL, NULL, NULL, NULL, 'long', NULL, NULL, NULL"},
      {"real flag", "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0.5, NULL"},
      {"text flag", "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'yes'"},
      {"invalid UTF-8 headline",
       "CAST(x'C328' AS TEXT), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"},
      {"blob first seen", "NULL, x'00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"},
  };
  const std::int64_t readable =
      insert_ad(conn_, "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL");
  std::vector<std::int64_t> ids;
  for (const auto& row : unreadable) ids.push_back(insert_ad(conn_, row.second));

  const auto scored = scorer::score_all_ads(conn_);
  ASSERT_TRUE(scored) << scored.error().text;
  EXPECT_EQ(*scored, 1u);
  EXPECT_EQ(stored_scores(conn_, readable).total, 1.0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(unreadable[i].first);
    expect_untouched(conn_, ids[i]);
  }
}

// Scores are compared with the stored ones bit for bit, whoever stored them;
// a row whose five values are all the same is not written again.
TEST_F(ScoreAllAds, WritesOnlyTheRowsWhoseStoredScoresDiffer) {
  const std::pair<const char*, const char*> tampered[] = {
      {"no headline score", "headline_score = NULL"},
      {"a text total", "total_score = 'x'"},
      {"freshness off in its last digits", "freshness_score = freshness_score + 1e-12"},
      {"an engagement no pass gives", "engagement_score = 3.25"},
      {"a penalty no pass gives", "saturation_penalty = 9"},
  };
  std::vector<std::int64_t> ids;
  // Eight ads: the first five get tampered with below, and the last three stay as controls.
  for (int i = 0; i < 8; ++i) {
    ids.push_back(
        insert_ad(conn_, "'Top " + std::to_string(i) + " Tips', NULL, 10, 1, 1, 7, 20.0, 1, 0, 1"));
  }
  ASSERT_TRUE(scorer::score_all_ads(conn_));
  std::vector<Scores> scored;
  for (std::int64_t id : ids) scored.push_back(stored_scores(conn_, id));
  // Counting starts only after the first pass, so only the later passes' writes are counted.
  count_writes();

  const auto again = scorer::score_all_ads(conn_);
  ASSERT_TRUE(again) << again.error().text;
  // The second pass still counts all eight ads as scored, but it writes none, since every computed
  // value equals the stored one bit for bit.
  EXPECT_EQ(*again, ids.size());
  EXPECT_EQ(writes(), "0");

  db::Connection other = outside();
  for (std::size_t i = 0; i < std::size(tampered); ++i) {
    const std::string sql = std::string("UPDATE ads SET ") + tampered[i].second +
                            " WHERE id = " + std::to_string(ids[i]);
    ASSERT_TRUE(other.exec(sql.c_str()));
  }
  // The outside connection's five UPDATEs also fired the trigger, so the counter is reset before
  // the pass being measured.
  ASSERT_TRUE(conn_.exec("UPDATE writes SET n = 0"));
  ASSERT_TRUE(scorer::score_all_ads(conn_));
  // Exactly the tampered rows are rewritten, including the freshness that is off by only 1e-12.
  EXPECT_EQ(writes(), std::to_string(std::size(tampered)));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i < std::size(tampered) ? tampered[i].first : "untouched");
    const Scores got = stored_scores(conn_, ids[i]);
    EXPECT_EQ(got.headline, scored[i].headline);
    EXPECT_EQ(got.freshness, scored[i].freshness);
    EXPECT_EQ(got.engagement, scored[i].engagement);
    EXPECT_EQ(got.saturation, scored[i].saturation);
    EXPECT_EQ(got.total, scored[i].total);
  }
}

// Another connection changes stored scores while the pass reads: the pass
// compares with what is stored when it writes, not with what it read, both
// when it has other rows to write and when it has none.
TEST_F(ScoreAllAds, ComparesWithWhatIsStoredWhenItWrites) {
  struct Interleaving {
    const char* name;
    bool other_ad_changed;
  };
  for (const Interleaving& c :
       {Interleaving{"nothing else to write", false}, Interleaving{"another ad to write", true}}) {
    SCOPED_TRACE(c.name);
    // Each round starts with just its own 50 rows.
    ASSERT_TRUE(conn_.exec("DELETE FROM ads"));
    std::vector<std::int64_t> ids;
    // Fifty rows make the read last long enough for the handler's second call to fall inside it,
    // which the ASSERT_GE below confirms.
    for (int i = 0; i < 50; ++i)
      ids.push_back(insert_ad(conn_, "'Why?', NULL, 3, 0, 0, 1, 2.0, 0, 0, 1"));
    ASSERT_TRUE(scorer::score_all_ads(conn_));
    const Scores scored = stored_scores(conn_, ids[0]);
    if (c.other_ad_changed) {
      // With like_count changed, ad ids[1] gets a new engagement score, so this round's pass has a
      // row of its own to write.
      ASSERT_TRUE(conn_.exec(
          ("UPDATE ads SET like_count = 99 WHERE id = " + std::to_string(ids[1])).c_str()));
    }

    // Called every 100 virtual machine steps of the pass's connection; the
    // second call, during the read, has the other connection write.
    struct Meddler {
      db::Connection conn;
      std::string sql;
      int calls = 0;
    } meddler{outside(), "UPDATE ads SET total_score = 'x' WHERE id = " + std::to_string(ids[0])};
    // A handler that returns non-zero interrupts the pass. A failed outside write therefore
    // surfaces as a failed pass instead of passing silently.
    sqlite3_progress_handler(
        conn_.handle(), 100,
        [](void* data) {
          auto* m = static_cast<Meddler*>(data);
          if (++m->calls == 2 && !m->conn.exec(m->sql.c_str())) return 1;
          return 0;
        },
        &meddler);
    const auto again = scorer::score_all_ads(conn_);
    // The handler is removed before any other query runs on conn_, so later reads are not
    // interrupted.
    sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr);
    ASSERT_TRUE(again) << again.error().text;
    ASSERT_GE(meddler.calls, 2);
    // The 'x' written from outside was replaced by a real total. The pass therefore compared
    // against the stored 'x', not the real value it had read before the change.
    EXPECT_EQ(query_text(conn_, "SELECT typeof(total_score) FROM ads WHERE id = " +
                                    std::to_string(ids[0])),
              "real");
    EXPECT_EQ(stored_scores(conn_, ids[0]).total, scored.total);
  }
}

// The weights kept in the settings are served only; the pass uses its own.
TEST_F(ScoreAllAds, StoredScoringWeightsChangeNoScore) {
  const std::int64_t id = insert_ad(conn_, "'Top 10 Tips', NULL, 100, 5, 2, 20, 30.0, 1, 0, 1");
  ASSERT_TRUE(scorer::score_all_ads(conn_));
  const Scores before = stored_scores(conn_, id);

  for (const double weight : {0.0, 10.0}) {
    models::ScoringWeights weights;
    // kScoringWeightMembers lists pointers to members, so each weight of the struct is set to 0
    // and then to 10.
    for (const auto& member : models::kScoringWeightMembers) weights.*member.value = weight;
    ASSERT_TRUE(db::set_scoring_weights(conn_, weights));
    ASSERT_TRUE(scorer::score_all_ads(conn_));
    const Scores after = stored_scores(conn_, id);
    EXPECT_EQ(after.headline, before.headline);
    EXPECT_EQ(after.engagement, before.engagement);
    EXPECT_EQ(after.saturation, before.saturation);
    EXPECT_EQ(after.total, before.total);
  }
}

TEST_F(ScoreAllAds, EmptyTableScoresNothing) {
  const auto scored = scorer::score_all_ads(conn_);
  ASSERT_TRUE(scored) << scored.error().text;
  // An empty table is a success with zero ads scored, not an error.
  EXPECT_EQ(*scored, 0u);
}

TEST_F(ScoreAllAds, FailedUpdateRollsTheWholePassBack) {
  const std::string row = "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL";
  const std::int64_t ids[] = {insert_ad(conn_, row), insert_ad(conn_, row), insert_ad(conn_, row)};
  // Only the middle ad's update aborts, with the message 'x', which becomes the error text.
  const std::string trigger =
      "CREATE TRIGGER refuse BEFORE UPDATE ON ads WHEN OLD.id = " + std::to_string(ids[1]) +
      " BEGIN SELECT RAISE(ABORT, 'x'); END";
  ASSERT_TRUE(conn_.exec(trigger.c_str()));

  const auto failed = scorer::score_all_ads(conn_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "x");
  // while_reading is false because the failure came from a write. The first ad staying untouched
  // shows that its earlier write was rolled back.
  EXPECT_FALSE(failed.error().while_reading);
  for (std::int64_t id : ids) expect_untouched(conn_, id);

  // The transaction is closed: the next pass starts afresh and succeeds.
  ASSERT_TRUE(conn_.exec("DROP TRIGGER refuse"));
  // If the failed pass had left a transaction open, starting this one would fail. Instead all
  // three ads get 1.0.
  const auto scored = scorer::score_all_ads(conn_);
  ASSERT_TRUE(scored) << scored.error().text;
  EXPECT_EQ(*scored, 3u);
  EXPECT_EQ(stored_scores(conn_, ids[0]).total, 1.0);
}

TEST_F(ScoreAllAds, MissingTableFailsThePass) {
  ASSERT_TRUE(conn_.exec("DROP TABLE ads"));
  const auto failed = scorer::score_all_ads(conn_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no such table: ads");
  // Preparing the read fails before any row is stepped, and that failure is not flagged
  // while_reading.
  EXPECT_FALSE(failed.error().while_reading);
}

// An engine error while stepping fails the pass before anything is written:
// neither the rows before it nor those after it get scores.
TEST(ScoreAllAdsReading, StepErrorFailsThePassAndWritesNothing) {
  testing_support::TempDir dir;
  auto conn = db::Connection::open((dir / "view.db").string());
  ASSERT_TRUE(conn);
  // The helper replaces ads with a view whose reading fails with integer overflow. The four totals
  // in table stored staying -1.0 show that nothing was written.
  testing_support::replace_ads_with_failing_view(*conn);

  const auto failed = scorer::score_all_ads(*conn);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "integer overflow");
  EXPECT_TRUE(failed.error().while_reading);
  EXPECT_EQ(query_text(*conn, "SELECT group_concat(total_score, ' ') FROM stored"),
            "-1.0 -1.0 -1.0 -1.0");
}

// The same for a read of the real table broken off by the engine after some
// rows; the connection stays usable and the next pass scores every ad.
TEST_F(ScoreAllAds, InterruptedReadFailsThePassAndWritesNothing) {
  const std::string row = "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL";
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(insert_ad(conn_, row));
  // Called every 100 virtual machine steps: the fourth call interrupts the
  // query some rows in.
  int calls = 0;
  // With 50 rows, the fourth call, after about 400 steps, falls during the read; returning 1
  // interrupts it.
  sqlite3_progress_handler(
      conn_.handle(), 100, [](void* count) { return ++*static_cast<int*>(count) == 4 ? 1 : 0; },
      &calls);

  const auto failed = scorer::score_all_ads(conn_);
  sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr);
  ASSERT_FALSE(failed);
  // The interruption keeps the engine's code and message and is flagged while_reading.
  EXPECT_EQ(failed.error().code, SQLITE_INTERRUPT);
  EXPECT_EQ(failed.error().text, "interrupted");
  EXPECT_TRUE(failed.error().while_reading);
  for (std::int64_t id : ids) expect_untouched(conn_, id);

  // The connection remains usable, and the next pass scores all 50 ads.
  const auto scored = scorer::score_all_ads(conn_);
  ASSERT_TRUE(scored) << scored.error().text;
  EXPECT_EQ(*scored, ids.size());
}

}  // namespace
