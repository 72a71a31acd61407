/*
 * Tests the ad queries and rank renumbering against a real store opened in a fresh temporary
 * folder for each test. Lists are compared by fingerprint only. The fixture's four ads come out in
 * a different order under each sort key, so a wrong ordering shows as a wrong sequence. Engine
 * errors and unreadable rows must come back as errors carrying the engine's or reader's text,
 * never as partial lists.
 */
#include "db/ads.hpp"
#include "db/ranks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::open_store;
using testing_support::query_text;

// Reduces ads to their fingerprints so expected lists stay short and readable.
std::vector<std::string> fingerprints(const std::vector<models::Ad>& ads) {
  std::vector<std::string> out;
  for (const auto& ad : ads) out.push_back(ad.fingerprint);
  return out;
}

// dir_ is declared before conn_, so the folder exists before the store is opened inside it.
class AdQueries : public testing::Test {
 protected:
  // Four ads whose order differs for every sort key:
  //        first_seen  longevity  engagement   times_seen  rank  score  label
  //   a    01-01       3.0        1            5           2     0.6    Taboola
  //   b    01-03       1.0        15           1           NULL  0.1    taboola
  //   c    01-02       4.0        NULL         3           1     0.4    NULL
  //   d    01-04       2.0        6            2           3     0.9    Taboola
  void seed_four_ads() {
    // Engagement is the sum of the three counts: a gives 1, b 15, d 6, and c gives NULL because
    // its share_count is NULL.
    conn_
        .exec(
            "INSERT INTO ads (fingerprint, first_seen, longevity_days, like_count, "
            "comment_count, share_count, times_seen, rank, total_score, ad_label) VALUES "
            "('a', '2024-01-01 00:00:00', 3.0, 1, 0, 0, 5, 2, 0.6, 'Taboola'),"
            "('b', '2024-01-03 00:00:00', 1.0, 10, 5, 0, 1, NULL, 0.1, 'taboola'),"
            "('c', '2024-01-02 00:00:00', 4.0, 0, 0, NULL, 3, 1, 0.4, NULL),"
            "('d', '2024-01-04 00:00:00', 2.0, 2, 2, 2, 2, 3, 0.9, 'Taboola')")
        .value();
  }

  // The defaults ask for a plain first page of up to 200 rows.
  std::vector<std::string> list(std::string_view sort, std::optional<std::string> label = {},
                                std::uint64_t limit = 200, std::uint64_t offset = 0) {
    return fingerprints(db::get_ads(conn_, sort, label, limit, offset).value());
  }

  testing_support::TempDir dir_;
  db::Connection conn_ = open_store(dir_);
};

using Order = std::vector<std::string>;

TEST_F(AdQueries, EmptyTableGivesEmptyListAndZeroCount) {
  EXPECT_EQ(list("score"), Order{});
  EXPECT_EQ(db::get_ad_count(conn_).value(), 0);
}

// Unknown keys, wrong case or a stray space all fall back to score order. Engagement sorts highest
// first with NULL last. Rank sorts ascending, where SQLite places NULL first.
TEST_F(AdQueries, SortKeysPickTheirOrder) {
  seed_four_ads();
  const std::pair<const char*, Order> cases[] = {
      {"newest", {"d", "b", "c", "a"}},
      {"oldest", {"a", "c", "b", "d"}},
      {"longevity", {"c", "a", "d", "b"}},
      {"engagement", {"b", "d", "a", "c"}},  // a NULL count makes the sum NULL: last
      {"frequency", {"a", "c", "d", "b"}},
      {"rank", {"b", "c", "a", "d"}},  // never ranked (NULL) first
      {"score", {"d", "a", "c", "b"}},
      {"Newest", {"d", "a", "c", "b"}},  // keys are case-sensitive
      {" newest", {"d", "a", "c", "b"}},
      {"", {"d", "a", "c", "b"}},
  };
  for (const auto& [sort, expected] : cases) {
    EXPECT_EQ(list(sort), expected) << "sort " << sort;
  }
}

// The label is compared case-sensitively and bound as a parameter, so text shaped like SQL matches
// nothing instead of changing the query.
TEST_F(AdQueries, LabelMatchesExactlyAndIsBound) {
  seed_four_ads();
  EXPECT_EQ(list("score", "Taboola"), (Order{"d", "a"}));
  EXPECT_EQ(list("score", "taboola"), Order{"b"});
  EXPECT_EQ(list("score", ""), Order{});
  EXPECT_EQ(list("score", "Taboola' OR '1'='1"), Order{});
}

// Limit and offset apply after filtering and sorting. Score order is d,a,c,b, so limit 2 offset 1
// gives a,c.
TEST_F(AdQueries, LimitAndOffsetCutTheOrderedList) {
  seed_four_ads();
  EXPECT_EQ(list("score", {}, 2, 1), (Order{"a", "c"}));
  EXPECT_EQ(list("score", "Taboola", 1, 1), Order{"a"});
  EXPECT_EQ(list("score", {}, 0, 0), Order{});
  EXPECT_EQ(list("score", {}, 10, 4), Order{});
  EXPECT_EQ(list("score", {}, 10, 1000), Order{});
}

// SQLite integers are signed 64-bit, yet values at or above 2^63 must still act as "past the end"
// or "no limit". For example, limit 2^64−1 from offset 2 returns c and b.
TEST_F(AdQueries, LimitAndOffsetBeyondTheEnginesIntegersStillWork) {
  seed_four_ads();
  constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 63;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(list("score", {}, 10, kTooLarge), Order{});
  EXPECT_EQ(list("score", {}, 10, kMax), Order{});
  EXPECT_EQ(list("score", {}, kTooLarge - 1, 3), Order{"b"});
  EXPECT_EQ(list("score", {}, kMax, 2), (Order{"c", "b"}));
}

// A blob in the text column makes the whole call an error naming the column's index and name. With
// limit 2 the bad row c is never reached, so that list succeeds.
TEST_F(AdQueries, OneUnreadableRowFailsTheWholeList) {
  seed_four_ads();
  conn_.exec("UPDATE ads SET headline = X'00' WHERE fingerprint = 'c'").value();
  auto ads = db::get_ads(conn_, "score", {}, 200, 0);
  ASSERT_TRUE(ads.has_error());
  EXPECT_EQ(ads.error().text, "Invalid column type Blob at index: 2, name: headline");
  // Rows before the bad one are fine on their own.
  EXPECT_EQ(list("score", {}, 2, 0), (Order{"d", "a"}));
}

// The engine's own message and a nonzero code are passed through, and counting and renumbering
// fail as well.
TEST_F(AdQueries, EngineErrorsComeBackUnchanged) {
  conn_.exec("DROP TABLE ads").value();
  auto ads = db::get_ads(conn_, "score", {}, 200, 0);
  ASSERT_TRUE(ads.has_error());
  EXPECT_EQ(ads.error().text, "no such table: ads");
  EXPECT_NE(ads.error().code, 0);
  EXPECT_TRUE(db::get_ad_count(conn_).has_error());
  EXPECT_TRUE(db::update_ranks(conn_).has_error());
}

// The window is measured from the engine's clock when the query runs, so the
// ads are stored and read within one second of that clock; a run that spans a
// change of second is repeated.
TEST_F(AdQueries, NewAdsIncludeTheWindowBoundary) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    conn_.exec("DELETE FROM ads").value();
    const std::string before = query_text(conn_, "SELECT datetime('now')");
    conn_
        .exec(
            "INSERT INTO ads (fingerprint, first_seen) VALUES "
            "('edge', datetime('now', '-24 hours')),"
            "('outside', datetime('now', '-24 hours', '-1 seconds')),"
            "('recent', datetime('now', '-1 hours')),"
            "('unseen', NULL)")
        .value();
    auto ads = db::get_new_ads(conn_, 24).value();
    // If the second changed between the two clock reads, the boundary row may have been judged
    // against a different second, so the attempt is discarded and retried.
    if (query_text(conn_, "SELECT datetime('now')") != before) continue;
    // Newest first: exactly 24 hours back is inside the window, one second older is not, and a
    // NULL first_seen never counts.
    EXPECT_EQ(fingerprints(ads), (Order{"recent", "edge"}));
    EXPECT_EQ(fingerprints(db::get_new_ads(conn_, 2).value()), Order{"recent"});
    return;
  }
  FAIL() << "the clock kept changing second during the test";
}

TEST_F(AdQueries, AdByIdFindsTheRowOrNothingOrItsError) {
  seed_four_ads();
  // The id is read back because the store assigns it.
  const std::int64_t id = std::stoll(query_text(conn_, "SELECT id FROM ads WHERE fingerprint='c'"));
  auto found = db::get_ad_by_id(conn_, id).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->fingerprint, "c");
  EXPECT_EQ(found->longevity_days, 4.0);

  // A missing id is an empty result, not an error.
  EXPECT_FALSE(db::get_ad_by_id(conn_, 999).value());

  // Text stored in the real-valued total_score column makes the lookup an error naming index 44.
  conn_.exec("UPDATE ads SET total_score = 'high' WHERE fingerprint = 'c'").value();
  auto broken = db::get_ad_by_id(conn_, id);
  ASSERT_TRUE(broken.has_error());
  EXPECT_EQ(broken.error().text, "Invalid column type Text at index: 44, name: total_score");
}

TEST_F(AdQueries, CountCountsEveryRow) {
  seed_four_ads();
  EXPECT_EQ(db::get_ad_count(conn_).value(), 4);
}

// The highest score gets rank 1. The returned count covers every row, so a second run still
// returns 3 even though no rank moves.
TEST_F(AdQueries, UpdateRanksNumbersByDescendingScoreAndWritesEveryRow) {
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, total_score) VALUES ('five', 5), ('nine', 9), "
          "('seven', 7)")
      .value();
  EXPECT_EQ(db::update_ranks(conn_).value(), 3u);
  EXPECT_EQ(query_text(conn_,
                       "SELECT group_concat(rank, ',') FROM (SELECT rank FROM ads "
                       "ORDER BY id)"),
            "3,1,2");
  EXPECT_EQ(db::update_ranks(conn_).value(), 3u);
  EXPECT_EQ(list("rank"), (Order{"nine", "seven", "five"}));
}

// The answer counts every ad; only the ranks that move are written.
TEST_F(AdQueries, UpdateRanksWritesOnlyTheRanksThatMove) {
  // The trigger counts each row whose rank is written, so the test can tell rows written from rows
  // merely counted.
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, total_score) VALUES ('five', 5), ('nine', 9), "
          "('seven', 7), ('also seven', 7);"
          "CREATE TABLE writes (n INTEGER); INSERT INTO writes VALUES (0);"
          "CREATE TRIGGER counted AFTER UPDATE OF rank ON ads "
          "BEGIN UPDATE writes SET n = n + 1; END")
      .value();
  struct Step {
    const char* change;   // before the renumbering
    const char* ranks;    // by id afterwards
    const char* written;  // rows the renumbering wrote
  };
  // Steps run in order on shared state. Equal scores are split by id, giving seven rank 2 and also
  // seven rank 3. Raising five to 8 moves three ranks while nine keeps 1. A NULL rank, or 3.5
  // where 3 belongs, is rewritten as one move.
  const Step steps[] = {
      {"", "4,1,2,3", "4"},
      {"", "4,1,2,3", "0"},
      {"UPDATE ads SET total_score = 8 WHERE fingerprint = 'five'", "2,1,3,4", "3"},
      {"UPDATE ads SET rank = NULL WHERE fingerprint = 'nine'", "2,1,3,4", "1"},
      {"UPDATE ads SET rank = 3.5 WHERE fingerprint = 'seven'", "2,1,3,4", "1"},
      {"UPDATE ads SET total_score = 6 WHERE fingerprint = 'five'", "4,1,2,3", "3"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    conn_.exec(step.change).value();
    conn_.exec("UPDATE writes SET n = 0").value();
    EXPECT_EQ(db::update_ranks(conn_).value(), 4u);
    EXPECT_EQ(query_text(conn_,
                         "SELECT group_concat(rank, ',') FROM (SELECT rank FROM ads "
                         "ORDER BY id)"),
              step.ranks);
    EXPECT_EQ(query_text(conn_, "SELECT n FROM writes"), step.written);
  }
}

// With no rows there is nothing to rank, and zero comes back without error.
TEST_F(AdQueries, UpdateRanksOnEmptyTableChangesNothing) {
  EXPECT_EQ(db::update_ranks(conn_).value(), 0u);
}

}  // namespace
