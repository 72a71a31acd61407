// POST /api/score-all and POST /api/update-ranks through the real server.

#include "routes/handlers.hpp"

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "support/held_sql_function.hpp"
#include "support/http_client.hpp"
#include "support/store_db.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// Runs the scoring pass and the rank renumbering against a live TestServer, seeding ads through
// the ingest route or plain SQL and reading results straight from the server's pool. Failures are
// injected with triggers that abort one stage of the writes, so each test shows what a failure at
// that stage answers and what it leaves behind. Further tests check three things: that the
// database file alone holds the results once the background copy finishes, that a run outlives a
// departing client, and that callers arriving during a run are served by one shared later run.
class ScoreRoutes : public testing::Test {
 protected:
  std::string query(const std::string& sql) {
    auto conn = server.state().pool->get();
    return testing_support::query_text(**conn, sql);
  }
  void exec(const char* sql) {
    auto conn = server.state().pool->get();
    ASSERT_TRUE((*conn)->exec(sql));
  }
  TestServer server;
  // Built from server.port(), so it relies on server being declared, and so constructed, first.
  HttpClient client{server.port()};
};

// With no ads both routes still succeed and report zero, even with an empty body.
TEST_F(ScoreRoutes, EmptyStore) {
  EXPECT_EQ(client.post_json("/api/score-all", "").body, R"({"scored":0,"status":"ok"})");
  EXPECT_EQ(client.post_json("/api/update-ranks", "").body, R"({"updated":0})");
}

TEST_F(ScoreRoutes, ScoresThenRenumbersRanks) {
  client.post_json("/api/ingest", R"({"ads":[
    {"fingerprint":"plain"},
    {"fingerprint":"strong","headline":"Top 10 Tips doctors recommend before it ends today","like_count":900,"lp_has_video":true,"lp_has_form":true},
    {"fingerprint":"middle","headline":"Why?","like_count":10}]})");
  // Any body and content type are ignored.
  const auto res =
      client.request("POST", "/api/score-all", {{"Content-Type", "text/plain"}}, "ignored");
  EXPECT_EQ(res.body, R"({"scored":3,"status":"ok"})");
  // Ranks follow the scores, strongest ad first; every ad, even one with only a fingerprint, gets
  // a positive score.
  EXPECT_EQ(
      query(
          "SELECT group_concat(fingerprint, ',') FROM (SELECT fingerprint FROM ads ORDER BY rank)"),
      "strong,middle,plain");
  EXPECT_EQ(query("SELECT COUNT(*) FROM ads WHERE total_score > 0"), "3");
  // Renumbering on its own reports every ranked ad, even when no rank changes.
  EXPECT_EQ(client.post_json("/api/update-ranks", "").body, R"({"updated":3})");
}

// A trigger refuses score updates. Its text is the whole error, with no "DB error: " prefix, and
// since renumbering comes after scoring the rank stays NULL.
TEST_F(ScoreRoutes, FailingPassAnswersItsBareTextAndKeepsRanks) {
  client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"a"}]})");
  exec(
      "CREATE TRIGGER no_scores BEFORE UPDATE OF total_score ON ads BEGIN SELECT RAISE(ABORT, "
      "'scores are frozen'); END");
  const auto res = client.post_json("/api/score-all", "");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, R"({"error":"scores are frozen"})");
  EXPECT_EQ(query("SELECT rank FROM ads"), "NULL");
}

// The helper makes the read of ads fail inside the engine. That failure does get the "DB error: "
// prefix, and the four rows behind it keep their -1.0 scores because nothing is written.
TEST_F(ScoreRoutes, ReadBrokenOffByTheEngineAnswersDbErrorAndWritesNothing) {
  {
    auto conn = server.state().pool->get();
    ASSERT_TRUE(conn);
    testing_support::replace_ads_with_failing_view(**conn);
  }
  const auto res = client.post_json("/api/score-all", "");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, R"({"error":"DB error: integer overflow"})");
  EXPECT_EQ(query("SELECT group_concat(total_score, ' ') FROM stored"), "-1.0 -1.0 -1.0 -1.0");
}

// Scores are not rolled back when only the renumbering fails, and the standalone renumbering fails
// the same way.
TEST_F(ScoreRoutes, FailingRenumberingKeepsTheNewScores) {
  client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"a"}]})");
  exec(
      "CREATE TRIGGER no_ranks BEFORE UPDATE OF rank ON ads BEGIN SELECT RAISE(ABORT, 'ranks are "
      "frozen'); END");
  const auto res = client.post_json("/api/score-all", "");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, R"({"error":"DB error: ranks are frozen"})");
  // Seen just now: freshness 10.0 is the whole score.
  EXPECT_EQ(query("SELECT total_score FROM ads"), "2.0");
  const auto ranks = client.post_json("/api/update-ranks", "");
  EXPECT_EQ(ranks.status, 500);
  EXPECT_EQ(ranks.body, R"({"error":"DB error: ranks are frozen"})");
}

// The routes answer before the log of their writes is copied into the
// database file; the copy follows on its own, so that the file alone soon
// holds everything.
TEST_F(ScoreRoutes, FileAloneHoldsTheWritesOnceTheLogIsCopiedBack) {
  client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"a"},{"fingerprint":"b"}]})");
  // Copies the ingest into the file first, so the file can hold the scores only if the pass's own
  // copy has happened.
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto file_alone = [&](const char* sql) {
    // Waits for the background worker to go idle, so the copy that follows the route's answer has
    // finished before the file is read.
    server.state().background.wait_idle();
    return testing_support::query_file_alone(db::database_path(server.data_dir().string()), sql);
  };
  EXPECT_EQ(client.post_json("/api/score-all", "").status, 200);
  EXPECT_EQ(file_alone("SELECT count(rank) FROM ads WHERE total_score > 0"), "2");
  // Clears the ranks and copies that into the file too, so only the renumbering route's copy can
  // restore two ranks there.
  exec("UPDATE ads SET rank = NULL; PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(client.post_json("/api/update-ranks", "").status, 200);
  EXPECT_EQ(file_alone("SELECT count(rank) FROM ads"), "2");
}

TEST_F(ScoreRoutes, PassRunsToItsEndWhenTheClientLeaves) {
  // 20000 ads make the pass long enough that the client is gone before it ends.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO ads (fingerprint, headline, like_count) SELECT 'fp' || i, 'Top ' || i || ' "
      "tips', i FROM n");
  {
    HttpClient leaving(server.port());
    // The request is sent and the client destroyed at the end of the scope without reading, which
    // closes the connection.
    leaving.send("POST /api/score-all HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  }
  // Polls for up to 30 seconds, since there is no answer to wait for.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (query("SELECT COUNT(*) FROM ads WHERE total_score > 0") != "20000" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM ads WHERE total_score > 0"), "20000");
}

// Callers that come while a run goes on wait for the next run and share its
// answer: the first run is held inside its write until the others have
// come, and adds an ad there that only a run begun after it can count.
TEST(ScoreRuns, CallersDuringARunShareTheNextOne) {
  testing_support::HeldSqlFunction hold;
  TestServer server;
  std::future<testing_support::HttpResponse> first;
  std::vector<std::future<testing_support::HttpResponse>> later;
  // Whatever fails below, the held pass is let go before the callers and
  // the server are waited for.
  const std::shared_ptr<void> release_at_end(nullptr, [&hold](void*) { hold.release(); });
  HttpClient client(server.port());
  ASSERT_EQ(client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"a"},{"fingerprint":"b"}]})")
                .status,
            200);
  {
    auto conn = server.state().pool->get();
    ASSERT_TRUE(conn);
    // Fires on score updates while hold_here() is true; the ad it adds is counted by the later
    // run's 3 but not by the first run's 2.
    ASSERT_TRUE((*conn)->exec(
        "CREATE TRIGGER late_ad AFTER UPDATE OF total_score ON ads WHEN hold_here() BEGIN "
        "INSERT INTO ads (fingerprint) VALUES ('late'); END"));
  }
  const auto score_all = [&] {
    return std::async(std::launch::async, [port = server.port()] {
      return HttpClient(port).post_json("/api/score-all", "");
    });
  };
  first = score_all();
  ASSERT_TRUE(hold.wait_until_held(60));
  constexpr std::size_t kLater = 6;
  for (std::size_t i = 0; i < kLater; ++i) later.push_back(score_all());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Waits, up to 60 seconds, until all six callers are queued behind the held run.
  while (server.state().scoring.waiting() < kLater && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server.state().scoring.waiting(), kLater);
  // Only the running pass holds a connection; the waiting callers hold none.
  const auto pool = server.state().pool->state();
  // connections minus idle counts the connections in use.
  EXPECT_EQ(pool.connections - pool.idle, 1u);
  hold.release();

  const auto answer = first.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"scored":2,"status":"ok"})");
  for (auto& caller : later) {
    const auto shared = caller.get();
    EXPECT_EQ(shared.status, 200);
    // All six later callers get the answer of one shared run, which counted the late ad.
    EXPECT_EQ(shared.body, R"({"scored":3,"status":"ok"})");
  }
  // Seven calls, two runs: the held one and the one the waiting callers shared.
  EXPECT_EQ(server.state().scoring.started(), 2u);
}

}  // namespace
