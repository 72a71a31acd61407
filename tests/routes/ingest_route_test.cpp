// POST /api/ingest through the real server: answers, refusals with their
// exact texts, and concurrent scanners.

#include "routes/handlers.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/store_db.hpp"
#include "support/test_server.hpp"

using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// Borrows a pool connection only for the count and returns it as text, e.g. "0".
std::string count_ads(TestServer& server) {
  auto conn = server.state().pool->get();
  return testing_support::query_text(**conn, "SELECT COUNT(*) FROM ads");
}

// A fingerprint seen before counts as updated, not new, and a fingerprint repeated in one batch
// counts as new once and updated once; total_in_db is the row count after the batch.
TEST(IngestRoute, CountsNewUpdatedAndStored) {
  TestServer server;
  HttpClient client(server.port());
  const std::string one = R"({"ads":[{"fingerprint":"a","headline":"Hi"}]})";
  EXPECT_EQ(client.post_json("/api/ingest", one).body,
            R"({"new_count":1,"total_in_db":1,"updated_count":0})");
  EXPECT_EQ(client.post_json("/api/ingest", one).body,
            R"({"new_count":0,"total_in_db":1,"updated_count":1})");
  EXPECT_EQ(
      client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"b"},{"fingerprint":"b"}]})").body,
      R"({"new_count":1,"total_in_db":2,"updated_count":1})");
  // An empty batch still answers the current total with zero counts.
  EXPECT_EQ(client.post_json("/api/ingest", R"({"ads":[]})").body,
            R"({"new_count":0,"total_in_db":2,"updated_count":0})");

  // Ingest neither scores nor ranks.
  auto conn = server.state().pool->get();
  // The stored total_score is its default, rendered "0.0".
  EXPECT_EQ(
      testing_support::query_text(**conn, "SELECT total_score FROM ads WHERE fingerprint='a'"),
      "0.0");
  EXPECT_EQ(testing_support::query_text(**conn, "SELECT rank FROM ads WHERE fingerprint='a'"),
            "NULL");
}

// An empty batch stores nothing, so it answers its counts at once even while
// another writer holds the write lock.
TEST(IngestRoute, EmptyBatchAnswersWhileAnotherWriterHoldsTheLock) {
  TestServer server;
  HttpClient client(server.port());
  ASSERT_EQ(client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"a"}]})").status, 200);
  auto writer = server.state().pool->get();
  // BEGIN IMMEDIATE takes the store's write lock on a borrowed connection and keeps it until
  // ROLLBACK, so any insert by the route would have to wait.
  ASSERT_TRUE((*writer)->exec("BEGIN IMMEDIATE"));

  const auto answer = client.post_json("/api/ingest", R"({"ads":[]})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"new_count":0,"total_in_db":1,"updated_count":0})");
  // Releases the write lock before the server and this connection are torn down.
  ASSERT_TRUE((*writer)->exec("ROLLBACK"));
}

// One refused body: the status it must get and the message expected after the fixed prefix.
struct Refusal {
  std::string body;
  int status;
  std::string description;
};

// Where the reader stopped, for one-line bodies built in code.
std::string at_column(std::size_t index) {
  // Reported columns count from 1, so a 0-based index of 5 becomes "column 6".
  return " at line 1 column " + std::to_string(index + 1);
}

// An ad written as a JSON array of `values` elements, "a" then nulls; ad_array(3) gives
// ["a",null,null].
std::string ad_array(int values) {
  std::string ad = R"(["a")";
  for (int i = 1; i < values; ++i) ad += ",null";
  return ad + "]";
}

TEST(IngestRoute, RefusesBodiesWithExactTexts) {
  TestServer server;
  HttpClient client(server.port());
  // 24 elements are one too few and 26 one too many for the 25-element array form of an ad.
  const std::string short_ad = R"({"ads":[)" + ad_array(24) + "]}";
  const std::string long_ad = R"({"ads":[)" + ad_array(26) + "]}";
  // Bodies that are valid JSON of the wrong shape get 422; trailing characters after a complete
  // value get 400.
  const Refusal cases[] = {
      {R"({"ads":[{"headline":"x"}]})", 422,
       "ads[0]: missing field `fingerprint` at line 1 column 24"},
      {R"({"ads":[{"fingerprint":null}]})", 422,
       "ads[0].fingerprint: invalid type: null, expected a string at line 1 column 27"},
      {R"({"ads":[{"fingerprint":"a","like_count":5.0}]})", 422,
       "ads[0].like_count: invalid type: floating point `5.0`, expected i32 at line 1 column 43"},
      {R"({"ads":[{"fingerprint":"a","like_count":2147483648}]})", 422,
       "ads[0].like_count: invalid value: integer `2147483648`, expected i32 at line 1 column 50"},
      {R"({"ads":[{"fingerprint":"a","lp_has_video":1}]})", 422,
       "ads[0].lp_has_video: invalid type: integer `1`, expected a boolean at line 1 column 43"},
      {R"({"ads":[{"fingerprint":"a","raw_data":{}}]})", 422,
       "ads[0].raw_data: invalid type: map, expected a string at line 1 column 38"},
      {R"({"ads":[{"fingerprint":"a","headline":null,"headline":"b"}]})", 422,
       "ads[0]: duplicate field `headline` at line 1 column 53"},
      {"null", 422, "invalid type: null, expected struct IngestBatch at line 1 column 4"},
      {"[]", 422,
       "invalid length 0, expected struct IngestBatch with 1 element at line 1 column 2"},
      {"[[],[]]", 400, "trailing characters at line 1 column 5"},
      {R"({"ads":["x"]})", 422,
       R"(ads[0]: invalid type: string "x", expected struct IngestAd at line 1 column 11)"},
      {short_ad, 422,
       "ads[0]: invalid length 24, expected struct IngestAd with 25 elements" +
           at_column(short_ad.find("]"))},
      {long_ad, 400, "ads[0]: trailing characters" + at_column(long_ad.rfind(",null") + 1)},
      // The first fault in reading order decides, even before a later syntax fault.
      {R"({"ads":[{"fingerprint":1}] trailing)", 422,
       "ads[0].fingerprint: invalid type: integer `1`, expected a string at line 1 column 24"},
      {"{\n  \"ads\": [\n    {\"fingerprint\": \"a\", \"like_count\": \"x\"}\n  ]\n}", 422,
       "ads[0].like_count: invalid type: string \"x\", expected i32 at line 3 column 42"},
  };
  for (const auto& c : cases) {
    const auto res = client.post_json("/api/ingest", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    // The prefix depends only on the status, so each description holds just the part after it.
    const std::string prefix = c.status == 400
                                   ? "Failed to parse the request body as JSON: "
                                   : "Failed to deserialize the JSON body into the target type: ";
    EXPECT_EQ(res.body, prefix + c.description) << c.body;
  }
  // None of the refused bodies stored an ad.
  EXPECT_EQ(count_ads(server), "0");
}

TEST(IngestRoute, ArrayFormsAreAccepted) {
  TestServer server;
  HttpClient client(server.port());
  // A batch may be a one-element array holding the ad list, and an ad a 25-element array; "[[]]"
  // is an empty batch.
  EXPECT_EQ(client.post_json("/api/ingest", "[[]]").body,
            R"({"new_count":0,"total_in_db":0,"updated_count":0})");
  EXPECT_EQ(client.post_json("/api/ingest", "[[" + ad_array(25) + "]]").body,
            R"({"new_count":1,"total_in_db":1,"updated_count":0})");
}

// "{}" is refused during parsing without borrowing a connection, so it gets 422 even with the pool
// empty; a valid empty batch needs a connection to count the ads and gets 503 once pool_wait runs
// out.
TEST(IngestRoute, RefusedBodyBorrowsNoConnection) {
  // Long enough for the first connection to open on a slow (sanitized,
  // loaded) machine; the 503 below comes after this wait.
  TestServer server({.pool_wait = std::chrono::seconds(2)});
  std::vector<db::DbConnection> held;
  // Opening a connection may take longer than the short wait on a busy
  // machine: borrow until all eight are held.
  while (held.size() < 8) {
    // A borrow can fail when a connection is not ready in time, so the loop retries until eight
    // are held.
    if (auto conn = server.state().pool->get()) held.push_back(std::move(*conn));
  }
  HttpClient client(server.port());
  EXPECT_EQ(client.post_json("/api/ingest", "{}").status, 422);
  EXPECT_EQ(client.post_json("/api/ingest", R"({"ads":[]})").status, 503);
}

TEST(IngestRoute, ConcurrentScannersAllLand) {
  TestServer server;
  // 8 clients send 10 batches of 50 pairs each: 4000 distinct fingerprints and 4000 sightings of
  // "shared".
  constexpr int kClients = 8;
  constexpr int kBatches = 10;
  constexpr int kAdsPerBatch = 50;
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [&, c] {
      HttpClient client(server.port());
      int ok = 0;
      for (int b = 0; b < kBatches; ++b) {
        std::string body = R"({"ads":[)";
        for (int a = 0; a < kAdsPerBatch; ++a) {
          if (a) body += ',';
          // Each pair adds one ad unique to its client, batch and position, plus one more sighting
          // of "shared".
          body += R"({"fingerprint":"c)" + std::to_string(c) + "-" + std::to_string(b) + "-" +
                  std::to_string(a) + R"(","like_count":1},{"fingerprint":"shared"})";
        }
        body += "]}";
        if (client.post_json("/api/ingest", body).status == 200) ++ok;
      }
      return ok;
    }));
  }
  for (auto& c : clients) EXPECT_EQ(c.get(), kBatches);
  // 4000 unique ads plus the single "shared" row make 4001 rows; a lost insert would show as
  // fewer.
  EXPECT_EQ(count_ads(server), std::to_string(kClients * kBatches * kAdsPerBatch + 1));
  auto conn = server.state().pool->get();
  // times_seen must equal the number of times "shared" was posted, so no concurrent update was
  // lost.
  EXPECT_EQ(
      testing_support::query_text(**conn, "SELECT times_seen FROM ads WHERE fingerprint='shared'"),
      std::to_string(kClients * kBatches * kAdsPerBatch));
}

// Parsed batches count against one bound for the whole process: with room
// for a single batch, a batch that waits for a connection keeps the next
// one from being read until it is stored; then both land.
TEST(IngestRoute, ParsedBatchesWaitForRoomHeldByBatchesThatWait) {
  // batch_memory of 1 leaves room for a single parsed batch, and the long pool_wait keeps the
  // batch waiting for a connection from timing out.
  TestServer server({.pool_wait = std::chrono::seconds(120), .batch_memory = 1});
  std::vector<db::DbConnection> held;
  while (held.size() < 8) {
    if (auto conn = server.state().pool->get()) held.push_back(std::move(*conn));
  }
  std::vector<std::future<testing_support::HttpResponse>> ingests;
  for (const char* fingerprint : {"first", "second"}) {
    // Each ingest runs on its own thread with its own client, so both requests are in flight at
    // once.
    ingests.push_back(std::async(std::launch::async, [&server, fingerprint] {
      return HttpClient(server.port())
          .post_json("/api/ingest",
                     std::string(R"({"ads":[{"fingerprint":")") + fingerprint + R"("}]})");
    }));
  }
  // Polls for up to 60 seconds until one batch holds the room while waiting for a connection and
  // the other waits for room.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto one_holds_one_waits = [&] {
    return server.state().batches.held() > 0 && server.state().batches.waiting() == 1;
  };
  while (!one_holds_one_waits() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(one_holds_one_waits());
  // Releasing the connections lets the first batch be stored and free the room, after which the
  // second is read and stored.
  held.clear();
  for (auto& ingest : ingests) EXPECT_EQ(ingest.get().status, 200);
  EXPECT_EQ(count_ads(server), "2");
  // Once both have landed, all room is given back.
  EXPECT_EQ(server.state().batches.held(), 0u);
}

}  // namespace
