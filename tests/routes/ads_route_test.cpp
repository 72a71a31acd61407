// GET /api/ads, /api/new and /api/ad through the real server.

#include "routes/handlers.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/patient_pool.hpp"
#include "support/route_fixture.hpp"
#include "support/test_server.hpp"

using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// Every plain-text 400 body starts with this prefix; expect_refused checks it with rfind(prefix,
// 0), which can only match at position 0.
constexpr const char* kRefusal = "Failed to deserialize query string: ";

// The fingerprints of the ads of a JSON answer, in order.
std::vector<std::string> fingerprints(const std::string& body) {
  // Fingerprints are taken as the characters up to the next double quote, which works for the
  // quote-free values these tests seed.
  static const std::string key = R"("fingerprint":")";
  std::vector<std::string> out;
  // Each later search starts from `at`, which has already been moved past the key inside the loop,
  // so each occurrence is read once.
  for (auto at = body.find(key); at != std::string::npos; at = body.find(key, at)) {
    at += key.size();
    // The closing quote's position minus `at` is the fingerprint's length: for "fingerprint":"d"
    // it is 1.
    out.push_back(body.substr(at, body.find('"', at) - at));
  }
  return out;
}

using Order = std::vector<std::string>;

// client_ reaches the running server over HTTP, and exec writes to the store directly to seed
// rows.
class AdRoutes : public testing_support::RouteTest {
 protected:
  // Four ads: score order d a c b; labels Taboola, "", NULL, Taboola.
  void seed_four_ads() {
    // Score order is d (0.9), a (0.6), c (0.4), b (0.1). Newest first_seen order is d, b, c, a.
    // The labels cover a match, the empty string and NULL.
    exec(
        "INSERT INTO ads (id, fingerprint, ad_label, total_score, first_seen) VALUES "
        "(1, 'a', 'Taboola', 0.6, '2024-01-01 00:00:00'),"
        "(2, 'b', '', 0.1, '2024-01-03 00:00:00'),"
        "(3, 'c', NULL, 0.4, '2024-01-02 00:00:00'),"
        "(4, 'd', 'Taboola', 0.9, '2024-01-04 00:00:00')");
  }

  // Checks the status and JSON type, then keeps only the fingerprint order, so each case compares
  // which ads came back and in what order.
  Order listed(const std::string& target) {
    const auto res = client_.get(target);
    EXPECT_EQ(res.status, 200) << target << ": " << res.body;
    EXPECT_EQ(res.header("Content-Type"), "application/json") << target;
    return fingerprints(res.body);
  }

  // A refused query string answers plain text, not the JSON error bodies the handlers write.
  void expect_refused(const std::string& target) {
    const auto res = client_.get(target);
    EXPECT_EQ(res.status, 400) << target;
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(res.body.rfind(kRefusal, 0), 0u) << target << ": " << res.body;
  }
};

TEST_F(AdRoutes, EmptyStoreListsNothing) {
  const auto res = client_.get("/api/ads");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "[]");
  EXPECT_EQ(client_.get("/api/new").body, "[]");
}

// Sort takes only the exact lowercase newest or oldest, and any other value, such as Newest, keeps
// score order. A bare label key means the empty label, which never matches NULL. Label matching is
// case-sensitive and percent-decoded, so %54aboola matches.
TEST_F(AdRoutes, ListFollowsTheQuery) {
  seed_four_ads();
  const struct {
    std::string target;
    Order expected;
  } cases[] = {
      {"/api/ads", {"d", "a", "c", "b"}},
      {"/api/ads?sort=score", {"d", "a", "c", "b"}},
      {"/api/ads?sort=whatever", {"d", "a", "c", "b"}},
      {"/api/ads?sort=newest", {"d", "b", "c", "a"}},
      {"/api/ads?sort=Newest", {"d", "a", "c", "b"}},
      {"/api/ads?label=Taboola", {"d", "a"}},
      {"/api/ads?label=", {"b"}},  // an empty label filters on the empty label
      {"/api/ads?label", {"b"}},
      {"/api/ads?label=taboola", {}},
      {"/api/ads?label=%54aboola&sort=oldest", {"a", "d"}},
      {"/api/ads?limit=2&offset=1", {"a", "c"}},
      {"/api/ads?limit=0", {}},
      {"/api/ads?offset=4", {}},
      {"/api/ads?offset=1000000", {}},
      {"/api/ads?offset=9223372036854775807", {}},
      {"/api/ads?offset=9223372036854775808", {}},
      {"/api/ads?offset=18446744073709551615", {}},
      {"/api/ads?limit=18446744073709551615&offset=3", {"b"}},
      {"/api/ads?page=2&Limit=1&limit=3", {"d", "a", "c"}},  // other keys are ignored
  };
  // limit=2&offset=1 skips d and returns a, c. Offsets at or past the row count, up to
  // 18446744073709551615, return an empty list, so offset is read as an unsigned 64-bit number.
  // The capitalised Limit key is ignored.
  for (const auto& c : cases) EXPECT_EQ(listed(c.target), c.expected) << c.target;
}

// With no limit the list has 200 ads, and any limit above 2000 is cut to 2000.
TEST_F(AdRoutes, LimitDefaultsTo200AndStopsAt2000) {
  // The recursive CTE counts 1 to 2005 and uses each count as the score, so the store holds more
  // than the cap and score order begins fp2005, fp2004.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2005) "
      "INSERT INTO ads (fingerprint, total_score) SELECT 'fp' || i, i FROM n");
  EXPECT_EQ(listed("/api/ads").size(), 200u);
  EXPECT_EQ(listed("/api/ads?limit=5000").size(), 2000u);
  EXPECT_EQ(listed("/api/ads?limit=2000").size(), 2000u);
  EXPECT_EQ(listed("/api/ads?limit=1999").size(), 1999u);
  const auto top = listed("/api/ads?limit=2");
  EXPECT_EQ(top, (Order{"fp2005", "fp2004"}));
}

// Refused inputs are non-numbers, negatives, fractions, empty numeric values, 2^64, and any key
// given twice, even with equal values as in id=1&id=1.
TEST_F(AdRoutes, RefusedQueriesGetThePlainText400) {
  for (const char* target :
       {"/api/ads?limit=-1", "/api/ads?limit=abc", "/api/ads?limit=", "/api/ads?limit=1.5",
        "/api/ads?limit=5&limit=6", "/api/ads?label=a&label=b", "/api/ads?offset=-1",
        "/api/ads?offset=18446744073709551616", "/api/new?hours=1.5", "/api/new?hours=abc",
        "/api/new?hours=&hours=2", "/api/ad?id=abc", "/api/ad?id=", "/api/ad?id=1&id=1"}) {
    expect_refused(target);
  }
  // After the prefix comes the reason, and for a repeated key that reason names the field in
  // backquotes.
  const auto res = client_.get("/api/ads?limit=5&limit=6");
  EXPECT_EQ(res.body, std::string(kRefusal) + "duplicate field `limit`");
}

// The window is measured from the engine's clock when the statement runs.
TEST_F(AdRoutes, NewAdsWindowIsClampedToOneHourAndOneYear) {
  // Each first_seen is set relative to the engine's now. 8000 hours is less than a year (8760
  // hours), and 9000 hours is more.
  exec(
      "INSERT INTO ads (fingerprint, first_seen) VALUES "
      "('half', datetime('now', '-30 minutes')),"
      "('two', datetime('now', '-2 hours')),"
      "('thirty', datetime('now', '-30 hours')),"
      "('old', datetime('now', '-8000 hours')),"
      "('ancient', datetime('now', '-9000 hours'))");
  // The default window takes ads two hours old but not thirty. Values below one, down to the most
  // negative 64-bit number, give a one-hour window, and very large values stop at a year, so
  // ancient never appears.
  const struct {
    std::string target;
    Order expected;
  } cases[] = {
      {"/api/new", {"half", "two"}},
      {"/api/new?hours=0", {"half"}},
      {"/api/new?hours=-5", {"half"}},
      {"/api/new?hours=-9223372036854775808", {"half"}},
      {"/api/new?hours=3", {"half", "two"}},
      {"/api/new?hours=48", {"half", "two", "thirty"}},
      {"/api/new?hours=100000", {"half", "two", "thirty", "old"}},
      {"/api/new?hours=9223372036854775807", {"half", "two", "thirty", "old"}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.target), c.expected) << c.target;
}

// The detail object begins with id, then fingerprint, and a column never set, such as headline,
// comes back as null.
TEST_F(AdRoutes, AdDetailAnswersTheAdOrWhyNot) {
  seed_four_ads();
  const auto found = client_.get("/api/ad?id=3");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.header("Content-Type"), "application/json");
  EXPECT_EQ(found.body.rfind(R"({"id":3,"fingerprint":"c","headline":null,)", 0), 0u);
  // The last 16 characters are the raw_data member, so raw_data is the object's final member.
  EXPECT_EQ(found.body.substr(found.body.size() - 16), R"("raw_data":null})");

  // An absent key, or id in another case, is Missing. Ids below one are Invalid. Positive ids with
  // no row are 404. All of these are JSON.
  const struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/api/ad", 400, R"({"error":"Missing id"})"},
      {"/api/ad?ID=3", 400, R"({"error":"Missing id"})"},
      {"/api/ad?id=0", 400, R"({"error":"Invalid id"})"},
      {"/api/ad?id=-3", 400, R"({"error":"Invalid id"})"},
      {"/api/ad?id=5", 404, R"({"error":"Not found"})"},
      {"/api/ad?id=9223372036854775807", 404, R"({"error":"Not found"})"},
  };
  for (const auto& c : cases) {
    const auto res = client_.get(c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
    EXPECT_EQ(res.header("Content-Type"), "application/json") << c.target;
  }
}

TEST_F(AdRoutes, AnUnreadableAdIsAStoreError) {
  seed_four_ads();
  // X'00' stores a blob where headline is read as text, so both the list and the detail answer 500
  // with the column's index and name.
  exec("UPDATE ads SET headline = X'00' WHERE id = 3");
  for (const char* target : {"/api/ads", "/api/ad?id=3"}) {
    const auto res = client_.get(target);
    EXPECT_EQ(res.status, 500) << target;
    EXPECT_EQ(res.body,
              R"({"error":"DB error: Invalid column type Blob at index: 2, name: headline"})")
        << target;
  }
}

// Refusals and the id checks come before the pool is asked for a connection.
TEST(AdRoutesWithoutConnections, InputChecksNeedNoConnection) {
  // pool_wait bounds how long a request waits for a connection before it gives up.
  TestServer server({.pool_wait = std::chrono::milliseconds(200)});
  std::vector<db::DbConnection> held;
  // borrow_patiently takes eight connections and keeps them in held until the test ends, so
  // requests that ask the pool wait out pool_wait.
  for (int i = 0; i < 8; ++i) {
    auto conn = testing_support::borrow_patiently(*server.state().pool);
    ASSERT_TRUE(conn) << i;
    held.push_back(std::move(*conn));
  }
  HttpClient client(server.port());

  // These answers arrive with every borrowed connection still held, so the id and query checks run
  // before the pool is asked.
  EXPECT_EQ(client.get("/api/ad").body, R"({"error":"Missing id"})");
  EXPECT_EQ(client.get("/api/ad?id=0").body, R"({"error":"Invalid id"})");
  EXPECT_EQ(client.get("/api/ads?limit=abc").status, 400);
  EXPECT_EQ(client.get("/api/new?hours=1.5").status, 400);
  // Each route that needs the store answers 503 with the pool's timeout reason once the 200 ms
  // wait ends.
  for (const char* target :
       {"/api/ads", "/api/new", "/api/ad?id=1", "/api/stats", "/api/scan-log", "/api/export"}) {
    const auto res = client.get(target);
    EXPECT_EQ(res.status, 503) << target;
    EXPECT_EQ(res.body, R"({"error":"Pool error: timed out waiting for connection"})") << target;
  }
}

}  // namespace
