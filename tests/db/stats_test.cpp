/*
 * Checks get_stats, which computes summary figures over ads and scan_log in one call, and
 * get_scan_log, which lists the newest scan rows. Each test opens a fresh store and inserts rows
 * with raw SQL, so it can reach types and NULLs the application would not write. A figure whose
 * column holds the wrong type, or a missing table, fails the whole call with the reader's error
 * text. Unreadable network labels are left out of the network list instead.
 */
#include "db/stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::open_store;
using testing_support::query_text;

using Networks = std::vector<std::pair<std::string, std::int64_t>>;

// Pairs each label with its count so the results compare as one vector.
Networks networks_of(const models::Stats& stats) {
  Networks out;
  for (const auto& n : stats.networks) out.emplace_back(n.label, n.count);
  return out;
}

class StoreViews : public testing::Test {
 protected:
  testing_support::TempDir dir_;
  db::Connection conn_ = open_store(dir_);
};

// On an empty store every figure is zero, last_scan is empty and both lists are empty, rather than
// errors from aggregating no rows.
TEST_F(StoreViews, EmptyStoreGivesZeroesAndEmptyLists) {
  const auto stats = db::get_stats(conn_).value();
  EXPECT_EQ(stats.total_ads, 0);
  EXPECT_EQ(stats.new_last_24h, 0);
  EXPECT_EQ(stats.top_score, 0.0);
  EXPECT_EQ(stats.avg_score, 0.0);
  EXPECT_EQ(stats.avg_longevity_days, 0.0);
  EXPECT_EQ(stats.unique_advertisers, 0);
  EXPECT_EQ(stats.with_landing_page, 0);
  EXPECT_EQ(stats.total_scans, 0);
  EXPECT_FALSE(stats.last_scan);
  EXPECT_TRUE(stats.networks.empty());
  EXPECT_TRUE(db::get_scan_log(conn_, 20).value().empty());
}

// Traced: the scores sum to 20 over 5 ads, giving 4.0, and longevity sums to 12, giving 2.4.
// Distinct non-empty advertisers are Acme and Zeta, so 2. Rows with lp_url or lp_final_url
// non-NULL are b, c and e, so 3.
TEST_F(StoreViews, FiguresFollowTheirRules) {
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, advertiser, lp_url, lp_final_url, total_score, "
          "longevity_days) VALUES "
          "('a', 'Acme', NULL, NULL, 10.0, 1.0),"
          "('b', 'Acme', '', NULL, 2.5, 2.0),"     // an empty lp_url still counts
          "('c', '', NULL, 'https://x', 0, 3.0),"  // an empty advertiser does not
          "('d', NULL, NULL, NULL, 7, 6.0),"
          "('e', 'Zeta', 'https://y', 'https://z', 0.5, 0)")
      .value();
  const auto stats = db::get_stats(conn_).value();
  EXPECT_EQ(stats.total_ads, 5);
  EXPECT_EQ(stats.top_score, 10.0);
  EXPECT_DOUBLE_EQ(stats.avg_score, 4.0);
  EXPECT_DOUBLE_EQ(stats.avg_longevity_days, 2.4);
  EXPECT_EQ(stats.unique_advertisers, 2);
  EXPECT_EQ(stats.with_landing_page, 3);
}

// Labels group by exact text. Case matters, and an empty label is its own group. NULL labels count
// under unknown as an entry separate from the stored text unknown: e and f give 2, g gives 1.
TEST_F(StoreViews, NetworksGroupLabelsExactlyWithUnknownForAbsent) {
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, ad_label) VALUES "
          "('a', 'taboola'), ('b', 'taboola'), ('c', 'taboola'), ('d', 'Taboola'),"
          "('e', NULL), ('f', NULL), ('g', 'unknown'), ('h', ''), ('i', ''), ('j', ''),"
          "('k', ''), ('l', 'mgid')")
      .value();
  auto stats = db::get_stats(conn_).value();
  auto networks = networks_of(stats);
  // Groups of equal count come in the engine's order.
  std::sort(networks.begin(), networks.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  EXPECT_EQ(
      networks,
      (Networks{
          {"", 4}, {"taboola", 3}, {"unknown", 2}, {"Taboola", 1}, {"mgid", 1}, {"unknown", 1}}));
  EXPECT_EQ(stats.networks.front().label, "");
  EXPECT_EQ(stats.networks[1].label, "taboola");
}

// A blob label or a label with invalid UTF-8 is left out of networks, while total_ads still counts
// all four rows.
TEST_F(StoreViews, NetworkRowsThatCannotBeReadAreSkipped) {
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, ad_label) VALUES "
          "('a', 'taboola'), ('b', X'0102'), ('c', CAST(X'FF' AS TEXT)), ('d', CAST(X'FF' AS "
          "TEXT))")
      .value();
  const auto stats = db::get_stats(conn_).value();
  EXPECT_EQ(stats.total_ads, 4);
  EXPECT_EQ(networks_of(stats), (Networks{{"taboola", 1}}));
}

// The window is measured from the engine's clock when the statement runs; a
// run that spans a change of second is repeated.
TEST_F(StoreViews, NewLast24hLeavesOutTheExactBoundary) {
  // Five attempts at most: if datetime('now') moves between the two reads, the boundary rows could
  // be off by a second, so the attempt is discarded.
  for (int attempt = 0; attempt < 5; ++attempt) {
    conn_.exec("DELETE FROM ads").value();
    const std::string before = query_text(conn_, "SELECT datetime('now')");
    conn_
        .exec(
            "INSERT INTO ads (fingerprint, first_seen) VALUES "
            "('edge', datetime('now', '-24 hours')),"
            "('inside', datetime('now', '-24 hours', '+1 seconds')),"
            "('old', '2020-01-01 00:00:00'),"
            "('unseen', NULL),"
            "('now', datetime('now'))")
        .value();
    const auto stats = db::get_stats(conn_).value();
    if (query_text(conn_, "SELECT datetime('now')") != before) continue;
    // edge, exactly 24 hours back, is excluded, as are old and the NULL row; inside and now are
    // counted.
    EXPECT_EQ(stats.new_last_24h, 2);
    return;
  }
  FAIL() << "the clock kept changing second during the test";
}

TEST_F(StoreViews, LastScanIsTheNewestRowsStartOrNothing) {
  conn_
      .exec(
          "INSERT INTO scan_log (id, started_at) VALUES (1, '2024-01-01 00:00:00'), "
          "(3, '2024-01-03 00:00:00'), (2, '2024-01-02 00:00:00')")
      .value();
  auto stats = db::get_stats(conn_).value();
  EXPECT_EQ(stats.total_scans, 3);
  EXPECT_EQ(stats.last_scan, "2024-01-03 00:00:00");

  // With row 4 added as the newest, its start alone decides. A NULL, number, blob or invalid-UTF-8
  // start gives no last_scan, with no fallback to older rows, while total_scans still counts the
  // row.
  const char* newest_start[] = {"NULL", "42", "X'41'", "CAST(X'FF' AS TEXT)"};
  for (const char* value : newest_start) {
    conn_.exec("DELETE FROM scan_log WHERE id = 4").value();
    conn_
        .exec((std::string("INSERT INTO scan_log (id, started_at) VALUES (4, ") + value + ")")
                  .c_str())
        .value();
    stats = db::get_stats(conn_).value();
    EXPECT_EQ(stats.total_scans, 4) << value;
    EXPECT_FALSE(stats.last_scan) << value;
  }
}

// The text high makes MAX(total_score) return text, because text sorts above numbers, so the call
// fails and the error names the expression. Once that is fixed, dropping scan_log fails the call
// in turn.
TEST_F(StoreViews, AFailingFigureFailsTheCall) {
  conn_.exec("INSERT INTO ads (fingerprint, total_score) VALUES ('a', 1), ('b', 'high')").value();
  auto stats = db::get_stats(conn_);
  ASSERT_TRUE(stats.has_error());
  EXPECT_EQ(stats.error().text,
            "Invalid column type Text at index: 0, name: COALESCE(MAX(total_score), 0)");

  conn_.exec("DROP TABLE scan_log").value();
  conn_.exec("UPDATE ads SET total_score = 2 WHERE fingerprint = 'b'").value();
  stats = db::get_stats(conn_);
  ASSERT_TRUE(stats.has_error());
  EXPECT_EQ(stats.error().text, "no such table: scan_log");
}

// Inserts 25 rows and asks for 20, so the ids must run from 25 down to 6, newest first. In row 25,
// NULL counts read as 0, a NULL status reads as running, and a NULL start stays empty.
TEST_F(StoreViews, ScanLogGivesTheNewestRowsWithNullsReplaced) {
  for (int id = 1; id <= 25; ++id) {
    conn_
        .exec(("INSERT INTO scan_log (id, started_at, finished_at, ads_found, ads_new, "
               "ads_updated, status, error) VALUES (" +
               std::to_string(id) + ", '2024-01-01 00:00:00', NULL, 5, 2, 3, 'done', NULL)")
                  .c_str())
        .value();
  }
  conn_
      .exec(
          "UPDATE scan_log SET started_at = NULL, ads_found = NULL, ads_new = NULL, "
          "ads_updated = NULL, status = NULL, error = 'timed out', "
          "finished_at = '2024-01-01 00:01:00' WHERE id = 25")
      .value();
  const auto entries = db::get_scan_log(conn_, 20).value();
  ASSERT_EQ(entries.size(), 20u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].id, 25 - std::int64_t(i));

  const auto& newest = entries[0];
  EXPECT_FALSE(newest.started_at);
  EXPECT_EQ(newest.finished_at, "2024-01-01 00:01:00");
  EXPECT_EQ(newest.ads_found, 0);
  EXPECT_EQ(newest.ads_new, 0);
  EXPECT_EQ(newest.ads_updated, 0);
  EXPECT_EQ(newest.status, "running");
  EXPECT_EQ(newest.error, "timed out");

  const auto& next = entries[1];
  EXPECT_EQ(next.started_at, "2024-01-01 00:00:00");
  EXPECT_FALSE(next.finished_at);
  EXPECT_EQ(next.ads_found, 5);
  EXPECT_EQ(next.ads_new, 2);
  EXPECT_EQ(next.ads_updated, 3);
  EXPECT_EQ(next.status, "done");
  EXPECT_FALSE(next.error);

  // The limit caps the count exactly, and zero gives an empty list, not every row.
  EXPECT_EQ(db::get_scan_log(conn_, 3).value().size(), 3u);
  EXPECT_TRUE(db::get_scan_log(conn_, 0).value().empty());
}

// Unlike network labels, an unreadable scan_log row fails the whole call. Text in an integer
// column, a blob status and invalid UTF-8 in error each produce the reader's error naming the
// column index and name.
TEST_F(StoreViews, AnUnreadableScanLogRowFailsTheCall) {
  conn_.exec("INSERT INTO scan_log (id, ads_found, status) VALUES (1, 1, 'done')").value();
  conn_.exec("INSERT INTO scan_log (id, ads_found, status) VALUES (2, 'many', 'done')").value();
  auto entries = db::get_scan_log(conn_, 20);
  ASSERT_TRUE(entries.has_error());
  EXPECT_EQ(entries.error().text, "Invalid column type Text at index: 3, name: ads_found");

  conn_.exec("UPDATE scan_log SET ads_found = 1, status = X'00' WHERE id = 2").value();
  entries = db::get_scan_log(conn_, 20);
  ASSERT_TRUE(entries.has_error());
  EXPECT_EQ(entries.error().text, "Invalid column type Blob at index: 6, name: status");

  conn_.exec("UPDATE scan_log SET status = 'done', error = CAST(X'C3' AS TEXT) WHERE id = 2")
      .value();
  entries = db::get_scan_log(conn_, 20);
  ASSERT_TRUE(entries.has_error());
  EXPECT_EQ(entries.error().text,
            "Conversion error from type Text at index: 7, incomplete utf-8 byte sequence from "
            "index 0");
}

}  // namespace
