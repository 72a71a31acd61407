// GET /api/stats and GET /api/scan-log through the real server.

#include "routes/handlers.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/route_fixture.hpp"

namespace {

// StatsRoutes only renames RouteTest: client_ sends requests to the running server, and exec
// writes SQL straight into its store.
class StatsRoutes : public testing_support::RouteTest {};

// Whole bodies are compared, so key order counts too. With no rows, the top and average scores
// come out as 0.0 rather than null, last_scan is null, and networks is an empty array.
TEST_F(StatsRoutes, EmptyStore) {
  const auto stats = client_.get("/api/stats");
  EXPECT_EQ(stats.status, 200);
  EXPECT_EQ(stats.header("Content-Type"), "application/json");
  EXPECT_EQ(stats.body, R"({"total_ads":0,"new_last_24h":0,"top_score":0.0,"avg_score":0.0,)"
                        R"("avg_longevity_days":0.0,"unique_advertisers":0,"with_landing_page":0,)"
                        R"("total_scans":0,"last_scan":null,"networks":[]})");
  const auto log = client_.get("/api/scan-log");
  EXPECT_EQ(log.status, 200);
  EXPECT_EQ(log.body, "[]");
}

TEST_F(StatsRoutes, FiguresAndNetworks) {
  // Only ad a has first_seen now, so new_last_24h is 1. The scores (4.5+1.5+0+0+0)/5 give
  // avg_score 1.2. Of 'Acme', '' and NULL only 'Acme' counts as an advertiser. An lp_url of ''
  // counts as a landing page while NULL does not.
  exec(
      "INSERT INTO ads (fingerprint, ad_label, advertiser, lp_url, total_score, first_seen) "
      "VALUES ('a', 'taboola', 'Acme', '', 4.5, datetime('now')),"
      "('b', 'taboola', 'Acme', NULL, 1.5, '2020-01-01 00:00:00'),"
      "('c', NULL, '', NULL, 0, '2020-01-01 00:00:00'),"
      "('d', 'unknown', NULL, NULL, 0, '2020-01-01 00:00:00'),"
      "('e', '', NULL, NULL, 0, '2020-01-01 00:00:00')");
  // One scan row makes total_scans 1, and its started_at text becomes last_scan.
  exec("INSERT INTO scan_log (id, started_at) VALUES (1, '2024-05-01 10:00:00')");
  const auto stats = client_.get("/api/stats");
  EXPECT_EQ(stats.status, 200);
  const std::string& body = stats.body;
  // rfind(prefix, 0) returns 0 only when the body begins with prefix, so this checks every figure
  // and also that the two-ad taboola group comes first.
  EXPECT_EQ(body.rfind(R"({"total_ads":5,"new_last_24h":1,"top_score":4.5,"avg_score":1.2,)"
                       R"("avg_longevity_days":0.0,"unique_advertisers":1,"with_landing_page":1,)"
                       R"("total_scans":1,"last_scan":"2024-05-01 10:00:00","networks":[)"
                       R"({"label":"taboola","count":2},)",
                       0),
            0u)
      << body;
  // The groups of one ad come in the engine's order; absent labels and the
  // text "unknown" make two groups of that name.
  auto occurrences = [&](const std::string& group) {
    std::size_t n = 0;
    // Searching again from at + 1 would also count overlapping matches, but none of the searched
    // texts can overlap itself.
    for (auto at = body.find(group); at != std::string::npos; at = body.find(group, at + 1)) ++n;
    return n;
  };
  // Ad c (NULL label) and ad d ('unknown') each form their own group.
  EXPECT_EQ(occurrences(R"({"label":"unknown","count":1})"), 2u) << body;
  EXPECT_EQ(occurrences(R"({"label":"","count":1})"), 1u) << body;
  // Four groups in all: taboola, the two unknown groups, and the empty label.
  EXPECT_EQ(occurrences(R"({"label":)"), 4u) << body;
}

TEST_F(StatsRoutes, ScanLogShowsTheNewest20WithNullsReplaced) {
  // The recursive CTE yields i = 1..25, so ids 1 to 25 get identical rows.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
      "INSERT INTO scan_log (id, started_at, finished_at, ads_found, ads_new, ads_updated, "
      "status, error) SELECT i, '2024-01-01 00:00:00', '2024-01-01 00:01:00', 3, 1, 2, 'done', "
      "NULL FROM n");
  // Row 25 gets NULL in every column the route fills in, plus an error text with quotes to
  // exercise escaping.
  exec(
      "UPDATE scan_log SET started_at = NULL, ads_found = NULL, ads_new = NULL, "
      "ads_updated = NULL, status = NULL, error = 'network \"x\" down' WHERE id = 25");
  const auto log = client_.get("/api/scan-log");
  EXPECT_EQ(log.status, 200);
  // Newest id first. A NULL started_at stays null, NULL counts become 0 and a NULL status becomes
  // "running". The quotes in error come back escaped.
  EXPECT_EQ(log.body.rfind(R"([{"id":25,"started_at":null,"finished_at":"2024-01-01 00:01:00",)"
                           R"("ads_found":0,"ads_new":0,"ads_updated":0,"status":"running",)"
                           R"("error":"network \"x\" down"},{"id":24,"started_at":)",
                           0),
            0u)
      << log.body;
  std::size_t entries = 0;
  for (auto at = log.body.find(R"({"id":)"); at != std::string::npos;
       at = log.body.find(R"({"id":)", at + 1)) {
    ++entries;
  }
  // Twenty of 25 rows means ids 6 to 25, which the next two checks confirm at the edges.
  EXPECT_EQ(entries, 20u);
  EXPECT_NE(log.body.find(R"({"id":6,)"), std::string::npos);
  EXPECT_EQ(log.body.find(R"({"id":5,)"), std::string::npos);
  // A query string changes nothing.
  EXPECT_EQ(client_.get("/api/scan-log?limit=50").body, log.body);

  // total_scans counts all 25 rows, not the 20 shown. last_scan is null because it follows row 25,
  // not the latest non-null started_at.
  const auto stats = client_.get("/api/stats");
  EXPECT_NE(stats.body.find(R"("total_scans":25,"last_scan":null,)"), std::string::npos)
      << stats.body;
}

}  // namespace
