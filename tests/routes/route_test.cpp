// Routes declared in a table: where their handlers run, their inputs, and
// how failures become answers, through the real server.

#include "routes/route.hpp"

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "models/ingest_json.hpp"
#include "routes/router.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// The handler receives the parsed batch and a pooled connection, and answers how many ads were
// posted and how many rows the ads table holds. Errors from prepare or step are returned as Db
// errors. It never inserts, so one posted ad on an empty table gives "1 posted, 0 stored".
routes::Answer count_ads(routes::AppState&, db::Connection& conn,
                         const models::IngestBatch& batch) {
  auto stmt = db::Statement::prepare(conn, "SELECT COUNT(*) FROM ads");
  if (!stmt) return routes::AppError::Db(stmt.error());
  if (auto row = stmt->step(); !row) return routes::AppError::Db(row.error());
  return http::Response::text(200, std::to_string(batch.ads.size()) + " posted, " +
                                       std::to_string(stmt->integer(0)) + " stored");
}

// A returned AppError becomes a 500 whose JSON "error" member is its message.
routes::Answer fails(routes::AppState&) {
  return routes::AppError::Internal("it failed");
}

// The exception's text must never reach the client; the answer is a generic 500.
routes::Answer throws(routes::AppState&) {
  throw std::runtime_error("secret detail");
}

const std::vector<routes::ApiRoute>& test_table() {
  using namespace routes;
  // The same throwing handler is registered both as a blocking route and as an inline route, so
  // both paths are covered.
  static const std::vector<ApiRoute> table = {
      {"POST", "/api/count", store_route<FromJson>(count_ads)},
      {"GET", "/api/fails", blocking_route(fails)},
      {"GET", "/api/throws", blocking_route(throws)},
      {"GET", "/api/throws-inline", inline_route(throws)},
  };
  return table;
}

TEST(RouteTable, ARouteIsOneTableLineAndOneHandler) {
  TestServer server({.routes = &test_table()});
  HttpClient client(server.port());
  const auto counted = client.post_json("/api/count", R"({"ads":[{"fingerprint":"a"}]})");
  EXPECT_EQ(counted.status, 200);
  EXPECT_EQ(counted.body, "1 posted, 0 stored");
  // The input is refused before the handler runs.
  EXPECT_EQ(client.post_json("/api/count", "{}").status, 422);
  EXPECT_EQ(client.request("GET", "/api/count").status, 405);
  EXPECT_EQ(HttpClient(server.port())
                .request("POST", "/api/count", {{"Content-Type", "text/plain"}}, "{}")
                .status,
            415);

  const auto failed = client.get("/api/fails");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"it failed"})");
}

TEST(RouteTable, AThrowingHandlerAnswers500AndTheConnectionGoesOn) {
  TestServer server({.routes = &test_table()});
  HttpClient client(server.port());
  for (const char* path : {"/api/throws", "/api/throws-inline"}) {
    const auto res = client.get(path);
    EXPECT_EQ(res.status, 500) << path;
    EXPECT_EQ(res.body, R"({"error":"Internal server error"})") << path;
    EXPECT_EQ(res.header("Content-Type"), "application/json");
    // After each 500, the same client connection still serves a further request.
    EXPECT_EQ(client.post_json("/api/count", R"({"ads":[]})").status, 200) << path;
  }
}

// An outside program holds the write lock: the ingests wait on it, and
// every worker thread still answers at once.
TEST(RouteExecution, HealthAnswersWhileStoreCallsWaitOnALock) {
  // An outside connection holds the write lock through BEGIN IMMEDIATE on the server's own
  // database file, so every ingest blocks on it while the four workers stay free to answer.
  TestServer server({.worker_threads = 4});
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open((server.data_dir() / db::kDatabaseFileName).c_str(), &outside), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  constexpr int kIngests = 8;
  std::atomic<int> finished{0};
  std::vector<std::future<int>> ingests;
  for (int i = 0; i < kIngests; ++i) {
    ingests.push_back(std::async(std::launch::async, [&, i] {
      HttpClient client(server.port());
      const auto res = client.post_json(
          "/api/ingest", R"({"ads":[{"fingerprint":"fp-)" + std::to_string(i) + R"("}]})");
      ++finished;
      return res.status;
    }));
  }
  // The sleep gives the eight ingests time to reach the lock.
  std::this_thread::sleep_for(200ms);  // let the ingests reach the lock
  // Connections are dealt to the workers in turn: these reach every one.
  for (int i = 0; i < 8; ++i) {
    // Each health check uses a fresh connection.
    HttpClient client(server.port());
    EXPECT_EQ(client.get("/api/health").status, 200);
  }
  // No ingest may finish while the lock is held.
  EXPECT_EQ(finished, 0) << "the ingests should still be waiting on the lock";

  // COMMIT releases the lock, after which every ingest succeeds.
  ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(outside);
  for (auto& ingest : ingests) EXPECT_EQ(ingest.get(), 200);
}

}  // namespace
