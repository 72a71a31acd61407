// GET and POST /api/settings/scan and /api/settings/scoring through the real
// server: answers with their exact key order, the ranges of supplied values,
// refused bodies, and failed writes.

#include "routes/handlers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/settings.hpp"
#include "support/http_client.hpp"
#include "support/route_fixture.hpp"
#include "support/store_db.hpp"

using testing_support::HttpClient;

namespace {

// Drives the scan and scoring settings routes through the fixture's running server and checks each
// result twice: in the answer, and in the settings table read straight from the pool. Expected
// bodies are compared as whole strings, so key order is part of every check. Scoring GET keeps the
// stored field order, while both POST routes answer with sorted keys and "ok":true among them.
// Tests run from defaults on a new store through merging, clamping and refused bodies, to stored
// records that are out of range, unreadable or cannot be written.
const std::string kDefaultScan =
    R"({"auto_scan":true,"interval_minutes":120,"setup_complete":false})";
// The scoring GET answer on a new store, and also the exact text the scoring POST stores, keys in
// field order.
const std::string kDefaultWeights =
    R"({"headline_score":2.0,"engagement_score":1.0,"image_score":0.3,"lp_score":2.5,)"
    R"("freshness_score":2.0,"saturation_penalty":2.0,"network_signal_score":2.5,)"
    R"("velocity_score":1.0,"multi_network_score":1.5,"portfolio_score":0.5,"proven_score":0.0})";
// The same weights as a POST answer: keys sorted alphabetically, so "ok" lands between
// network_signal_score and portfolio_score.
const std::string kDefaultWeightsAnswer =
    R"({"engagement_score":1.0,"freshness_score":2.0,"headline_score":2.0,"image_score":0.3,)"
    R"("lp_score":2.5,"multi_network_score":1.5,"network_signal_score":2.5,"ok":true,)"
    R"("portfolio_score":0.5,"proven_score":0.0,"saturation_penalty":2.0,"velocity_score":1.0})";

class SettingsRoutes : public testing_support::RouteTest {
 protected:
  // Returns the value column for one key as text; a key with no row reads as "NULL", which is how
  // the tests tell that nothing was stored.
  std::string stored(const std::string& key) {
    auto conn = server_.state().pool->get();
    return testing_support::query_text(**conn,
                                       "SELECT value FROM settings WHERE key = '" + key + "'");
  }
  // Makes every write of `key` fail with the text "disk full".
  void refuse_writes_of(const std::string& key) {
    // The trigger name carries the key, so both keys can be refused at once. It fires only on
    // INSERT, so the failed-write test shows that writes of a key with an existing row still pass
    // through INSERT.
    exec("CREATE TRIGGER refuse_" + key + " BEFORE INSERT ON settings WHEN NEW.key = '" + key +
         "' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  // Keeps only the body; tests that need the status call client_ directly.
  std::string post(const std::string& path, const std::string& body) {
    return client_.post_json(path, body).body;
  }
};

// Reading defaults writes nothing: scan_settings still has no row after both GETs.
TEST_F(SettingsRoutes, NewDatabaseAnswersDefaults) {
  const auto scan = client_.get("/api/settings/scan");
  EXPECT_EQ(scan.status, 200);
  EXPECT_EQ(scan.header("Content-Type"), "application/json");
  EXPECT_EQ(scan.body, kDefaultScan);
  EXPECT_EQ(client_.get("/api/settings/scoring").body, kDefaultWeights);
  EXPECT_EQ(stored("scan_settings"), "NULL");
}

// Each POST merges into the stored record: supplied fields replace, missing or null fields keep
// the last value, and the answer is the merged record. Even "{}" stores a full record of defaults.
TEST_F(SettingsRoutes, ScanPostMergesStoresAndAnswersInKeyOrder) {
  EXPECT_EQ(post("/api/settings/scan", "{}"),
            R"({"auto_scan":true,"interval_minutes":120,"ok":true,"setup_complete":false})");
  EXPECT_EQ(stored("scan_settings"), kDefaultScan);

  EXPECT_EQ(post("/api/settings/scan", R"({"auto_scan":false})"),
            R"({"auto_scan":false,"interval_minutes":120,"ok":true,"setup_complete":false})");
  // An array is read by position as auto_scan, interval_minutes, setup_complete; its nulls keep
  // the earlier auto_scan and setup_complete.
  EXPECT_EQ(post("/api/settings/scan", "[null,30,null]"),
            R"({"auto_scan":false,"interval_minutes":30,"ok":true,"setup_complete":false})");
  EXPECT_EQ(post("/api/settings/scan", R"({"interval_minutes":null,"setup_complete":true})"),
            R"({"auto_scan":false,"interval_minutes":30,"ok":true,"setup_complete":true})");
  EXPECT_EQ(client_.get("/api/settings/scan").body,
            R"({"auto_scan":false,"interval_minutes":30,"setup_complete":true})");
}

// Supplied intervals are clamped into 5 to 10080 minutes, so 4 becomes 5 and 10081 becomes 10080;
// both i32 extremes are accepted and clamped rather than refused.
TEST_F(SettingsRoutes, IntervalIsHeldToFiveMinutesToSevenDays) {
  const std::pair<std::string, int> cases[] = {
      {"1", 5},         {"0", 5},         {"-3", 5},        {"-2147483648", 5},
      {"4", 5},         {"5", 5},         {"6", 6},         {"10079", 10079},
      {"10080", 10080}, {"10081", 10080}, {"20000", 10080}, {"2147483647", 10080},
  };
  for (const auto& [given, kept] : cases) {
    // Only interval_minutes is sent, so the other two fields stay at their defaults in each stored
    // record.
    post("/api/settings/scan", R"({"interval_minutes":)" + given + "}");
    EXPECT_EQ(stored("scan_settings"), R"({"auto_scan":true,"interval_minutes":)" +
                                           std::to_string(kept) + R"(,"setup_complete":false})")
        << given;
  }
}

// Bodies that are valid JSON but do not fit the request struct answer 422 with the deserializer's
// message after a fixed prefix. A float is refused even when whole, a quoted number is refused,
// and 2147483648 is one past the i32 range.
TEST_F(SettingsRoutes, ScanBodiesThatDoNotFitAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"interval_minutes":30.5})",
       "interval_minutes: invalid type: floating point `30.5`, expected i32 at line 1 column 24"},
      {R"({"interval_minutes":30.0})",
       "interval_minutes: invalid type: floating point `30.0`, expected i32 at line 1 column 24"},
      {R"({"interval_minutes":"30"})",
       R"(interval_minutes: invalid type: string "30", expected i32 at line 1 column 24)"},
      {R"({"interval_minutes":2147483648})",
       "interval_minutes: invalid value: integer `2147483648`, expected i32 at line 1 column 30"},
      {R"({"auto_scan":1})",
       "auto_scan: invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {"[true]",
       "invalid length 1, expected struct ScanSettingsRequest with 3 elements at line 1 column 6"},
      {R"("x")",
       R"(invalid type: string "x", expected struct ScanSettingsRequest at line 1 column 3)"},
  };
  for (const auto& [body, description] : cases) {
    const auto refused = client_.post_json("/api/settings/scan", body);
    EXPECT_EQ(refused.status, 422) << body;
    EXPECT_EQ(refused.body,
              "Failed to deserialize the JSON body into the target type: " + description);
  }
  // Truncated JSON is a syntax failure and answers 400 rather than 422.
  EXPECT_EQ(client_.post_json("/api/settings/scan", R"({"auto_scan":false)").status, 400);
  // The server closes the connection after a refusal that leaves the body unread.
  const auto plain = HttpClient(server_.port())
                         .request("POST", "/api/settings/scan", {{"Content-Type", "text/plain"}},
                                  R"({"auto_scan":false})");
  EXPECT_EQ(plain.status, 415);
  // None of the refused bodies stored anything.
  EXPECT_EQ(stored("scan_settings"), "NULL");
}

// Each supplied weight is clamped into 0 to 10, so 12 becomes 10.0 and -3 becomes 0.0. A string
// value, a key in other case and an unknown key are ignored, and integers come back as floats.
TEST_F(SettingsRoutes, WeightsAreClampedAndOnlyNumbersCount) {
  EXPECT_EQ(post("/api/settings/scoring",
                 R"({"headline_score":12,"engagement_score":-3,"image_score":4,)"
                 R"("lp_score":"4","Freshness_score":9,"proven_score":0.25,"x":1})"),
            R"({"engagement_score":0.0,"freshness_score":2.0,"headline_score":10.0,)"
            R"("image_score":4.0,"lp_score":2.5,"multi_network_score":1.5,)"
            R"("network_signal_score":2.5,"ok":true,"portfolio_score":0.5,"proven_score":0.25,)"
            R"("saturation_penalty":2.0,"velocity_score":1.0})");
  EXPECT_EQ(client_.get("/api/settings/scoring").body,
            R"({"headline_score":10.0,"engagement_score":0.0,"image_score":4.0,"lp_score":2.5,)"
            R"("freshness_score":2.0,"saturation_penalty":2.0,"network_signal_score":2.5,)"
            R"("velocity_score":1.0,"multi_network_score":1.5,"portfolio_score":0.5,)"
            R"("proven_score":0.25})");

  // With a repeated key the last value wins: 7 replaces 1.
  post("/api/settings/scoring", R"({"velocity_score":1,"velocity_score":7})");
  EXPECT_NE(client_.get("/api/settings/scoring").body.find(R"("velocity_score":7.0)"),
            std::string::npos);
  // When the last repeat is a string it is ignored, and the earlier 3 does not count either, so
  // the stored 7.0 stays.
  post("/api/settings/scoring", R"({"velocity_score":3,"velocity_score":"8"})");
  EXPECT_NE(client_.get("/api/settings/scoring").body.find(R"("velocity_score":7.0)"),
            std::string::npos);
}

// The scoring route takes any JSON value; a non-object body changes nothing, yet still answers and
// stores the full weights.
TEST_F(SettingsRoutes, ScoringTakesABodyOfAnyKind) {
  for (const char* body : {"[1,2]", "4", R"("headline_score")", "null", "true", "{}"}) {
    const auto answer = client_.post_json("/api/settings/scoring", body);
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_EQ(answer.body, kDefaultWeightsAnswer) << body;
  }
  EXPECT_EQ(stored("scoring_weights"), kDefaultWeights);

  // Unlike the scan route, a syntax failure here answers with the parser's own message after a
  // different prefix.
  EXPECT_EQ(
      client_.post_json("/api/settings/scoring", "[1,").body,
      "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(client_.post_json("/api/settings/scoring", "").status, 400);
  EXPECT_EQ(HttpClient(server_.port())
                .request("POST", "/api/settings/scoring", {{"Content-Type", "text/plain"}}, "{}")
                .status,
            415);
  // Two megabytes of spaces inside brackets is valid JSON, but it is refused with 413 for its size
  // alone.
  const std::string big = "[" + std::string(2'097'152, ' ') + "]";
  EXPECT_EQ(HttpClient(server_.port()).post_json("/api/settings/scoring", big).status, 413);
}

// Values written through the db layer skip the route's clamping. lp_score 50.0 and an interval of
// 1 are served as stored, and posts that do not supply them keep them, since only supplied values
// are clamped.
TEST_F(SettingsRoutes, StoredValuesOutsideTheRangesAreKeptUnlessSupplied) {
  {
    auto conn = server_.state().pool->get();
    models::ScoringWeights weights;
    weights.lp_score = 50.0;
    ASSERT_TRUE(db::set_scoring_weights(**conn, weights));
    ASSERT_TRUE(db::set_scan_settings(**conn, {true, 1, false}));
  }
  EXPECT_NE(client_.get("/api/settings/scoring").body.find(R"("lp_score":50.0)"),
            std::string::npos);
  EXPECT_NE(post("/api/settings/scoring", R"({"image_score":1})").find(R"("lp_score":50.0)"),
            std::string::npos);
  EXPECT_EQ(post("/api/settings/scan", R"({"auto_scan":false})"),
            R"({"auto_scan":false,"interval_minutes":1,"ok":true,"setup_complete":false})");
}

// A scan record missing fields and a weights record that is an array both read as the full
// defaults. A merge starts from those defaults, so auto_scan comes back true rather than the
// stored false.
TEST_F(SettingsRoutes, UnreadableStoredRecordsGiveTheDefaults) {
  exec(R"(INSERT INTO settings VALUES ('scan_settings', '{"auto_scan":false}'),)"
       R"(('scoring_weights', '[1,2,3]'))");
  EXPECT_EQ(client_.get("/api/settings/scan").body, kDefaultScan);
  EXPECT_EQ(client_.get("/api/settings/scoring").body, kDefaultWeights);
  EXPECT_EQ(post("/api/settings/scan", R"({"setup_complete":true})"),
            R"({"auto_scan":true,"interval_minutes":120,"ok":true,"setup_complete":true})");
}

// A refused write answers 500 with the database text after "DB error: ". The earlier record stays
// in place and is still what GET serves.
TEST_F(SettingsRoutes, FailedWriteAnswers500AndKeepsTheOldValue) {
  post("/api/settings/scan", R"({"interval_minutes":60})");
  post("/api/settings/scoring", R"({"lp_score":1})");
  const std::string scan = stored("scan_settings");
  const std::string weights = stored("scoring_weights");
  refuse_writes_of("scan_settings");
  refuse_writes_of("scoring_weights");

  for (const auto& [path, body] : {std::pair{"/api/settings/scan", R"({"interval_minutes":90})"},
                                   std::pair{"/api/settings/scoring", R"({"lp_score":3})"}}) {
    const auto failed = client_.post_json(path, body);
    EXPECT_EQ(failed.status, 500) << path;
    EXPECT_EQ(failed.body, R"({"error":"DB error: disk full"})") << path;
  }
  EXPECT_EQ(stored("scan_settings"), scan);
  EXPECT_EQ(stored("scoring_weights"), weights);
  EXPECT_EQ(client_.get("/api/settings/scan").body,
            R"({"auto_scan":true,"interval_minutes":60,"setup_complete":false})");
}

}  // namespace
