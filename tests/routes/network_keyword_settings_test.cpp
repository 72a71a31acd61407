// GET and POST /api/settings/networks, /api/settings/media-buyer-mode and
// /api/settings/meta-keywords through the real server: answers read back
// from the store, the filters of the store, refused bodies, failed writes.

#include "routes/handlers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/http_client.hpp"
#include "support/store_db.hpp"
#include "support/test_server.hpp"

using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// The network names the server knows, in its answer order; a new database reports all of them as
// enabled.
const std::string kKnown =
    R"(["sponsored","taboola","outbrain","mgid","revcontent","reddit","meta"])";

class ListSettingsRoutes : public testing::Test {
 protected:
  // The raw stored text of a settings row; the key goes into the SQL as written, so it must be one
  // of the fixed keys these tests use.
  std::string stored(const std::string& key) {
    auto conn = server_.state().pool->get();
    return testing_support::query_text(**conn,
                                       "SELECT value FROM settings WHERE key = '" + key + "'");
  }
  // Makes every write of `key` fail with the text "disk full".
  void refuse_writes_of(const std::string& key) {
    auto conn = server_.state().pool->get();
    // A BEFORE INSERT trigger that aborts with "disk full" makes the store's insert of that key
    // fail, and the route answers that text after "DB error: ".
    const std::string sql = "CREATE TRIGGER refuse_" + key +
                            " BEFORE INSERT ON settings WHEN NEW.key = '" + key +
                            "' BEGIN SELECT RAISE(ABORT, 'disk full'); END";
    ASSERT_TRUE((*conn)->exec(sql.c_str()));
  }
  std::string get(const std::string& path) { return client_.get(path).body; }
  std::string post(const std::string& path, const std::string& body) {
    return client_.post_json(path, body).body;
  }
  std::string keywords(const std::string& body) {
    return post("/api/settings/meta-keywords", body);
  }

  // server_ is declared before client_, so it is built first and its port exists when client_ is
  // initialised.
  TestServer server_;
  HttpClient client_{server_.port()};
};

TEST_F(ListSettingsRoutes, NewDatabaseAnswersDefaults) {
  EXPECT_EQ(get("/api/settings/networks"),
            R"({"enabled":)" + kKnown + R"(,"available":)" + kKnown + "}");
  EXPECT_EQ(get("/api/settings/media-buyer-mode"), R"({"enabled":false})");
  EXPECT_EQ(get("/api/settings/meta-keywords"), R"({"keywords":[],"useDefaults":true})");
}

TEST_F(ListSettingsRoutes, NetworksKeepExactKnownNamesWithRepeats) {
  // Only exact lowercase known names are kept: "Meta" and "facebook" are dropped, while a repeated
  // known name is kept each time.
  EXPECT_EQ(post("/api/settings/networks", R"({"enabled":["meta","Meta","facebook","meta"]})"),
            R"({"enabled":["meta","meta"],"ok":true})");
  EXPECT_EQ(get("/api/settings/networks"),
            R"({"enabled":["meta","meta"],"available":)" + kKnown + "}");

  // A leading space or a different case does not match, so nothing is enabled, and an empty list
  // is stored and read back as empty instead of the defaults.
  EXPECT_EQ(post("/api/settings/networks", R"({"enabled":[" reddit","MGID"]})"),
            R"({"enabled":[],"ok":true})");
  EXPECT_EQ(post("/api/settings/networks", R"({"enabled":[]})"), R"({"enabled":[],"ok":true})");
  EXPECT_EQ(get("/api/settings/networks"), R"({"enabled":[],"available":)" + kKnown + "}");
}

TEST_F(ListSettingsRoutes, RefusedBodiesStoreNothing) {
  // Each body has a field of the wrong type or lacks `enabled`, so it fails deserialization with
  // 422.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/settings/networks", "{}"},
      {"/api/settings/networks", R"({"enabled":null})"},
      {"/api/settings/networks", R"({"enabled":["meta",1]})"},
      {"/api/settings/networks", R"({"enabled":"meta"})"},
      {"/api/settings/media-buyer-mode", R"({"enabled":"true"})"},
      {"/api/settings/meta-keywords", R"({"keywords":"a","useDefaults":"false"})"},
  };
  for (const auto& [path, body] : cases) {
    const auto refused = client_.post_json(path, body);
    EXPECT_EQ(refused.status, 422) << path << " " << body;
    EXPECT_EQ(refused.body.rfind("Failed to deserialize the JSON body into the target type: ", 0),
              0u);
  }
  EXPECT_EQ(client_.post_json("/api/settings/networks", "{}").body,
            "Failed to deserialize the JSON body into the target type: missing field `enabled` "
            "at line 1 column 2");
  auto conn = server_.state().pool->get();
  // The settings table is still empty, so no refused body wrote anything.
  EXPECT_EQ(testing_support::query_text(**conn, "SELECT COUNT(*) FROM settings"), "0");
}

TEST_F(ListSettingsRoutes, MediaBuyerModeWithoutAValueIsOff) {
  // A boolean is stored as the text "true" or "false".
  EXPECT_EQ(post("/api/settings/media-buyer-mode", R"({"enabled":true})"),
            R"({"enabled":true,"ok":true})");
  EXPECT_EQ(stored("media_buyer_mode"), "true");
  EXPECT_EQ(client_.post_json("/api/settings/media-buyer-mode", R"({"enabled":"no"})").status, 422);
  EXPECT_EQ(get("/api/settings/media-buyer-mode"), R"({"enabled":true})");

  // A missing or null `enabled` counts as false and is stored.
  EXPECT_EQ(post("/api/settings/media-buyer-mode", "{}"), R"({"enabled":false,"ok":true})");
  post("/api/settings/media-buyer-mode", R"({"enabled":true})");
  EXPECT_EQ(post("/api/settings/media-buyer-mode", R"({"enabled":null})"),
            R"({"enabled":false,"ok":true})");
  EXPECT_EQ(stored("media_buyer_mode"), "false");
}

TEST_F(ListSettingsRoutes, KeywordRequestShapes) {
  // A text is split at its commas.
  EXPECT_EQ(keywords(R"({"keywords":" a , b,,c "})"),
            R"({"keywords":["a","b","c"],"ok":true,"useDefaults":true})");
  // Of a list only the texts count, each whole.
  EXPECT_EQ(keywords(R"({"keywords":["x,y"," z ",3,null,"",{"k":"v"},["w"]]})"),
            R"({"keywords":["x,y","z"],"ok":true,"useDefaults":true})");
  // The keywords are stored as JSON array text.
  EXPECT_EQ(stored("meta_extra_keywords"), R"(["x,y","z"])");

  // Anything else clears the keywords; the flag changes only when given.
  EXPECT_EQ(keywords(R"({"keywords":12})"), R"({"keywords":[],"ok":true,"useDefaults":true})");
  // Each case starts again from the keyword "a", so a clearing is visible.
  keywords(R"({"keywords":"a"})");
  EXPECT_EQ(keywords("{}"), R"({"keywords":[],"ok":true,"useDefaults":true})");
  keywords(R"({"keywords":"a"})");
  EXPECT_EQ(keywords(R"({"useDefaults":false})"),
            R"({"keywords":[],"ok":true,"useDefaults":false})");
  keywords(R"({"keywords":"a"})");
  // "use_defaults" is not the flag's key, so the flag stays false while the map clears the
  // keywords.
  EXPECT_EQ(keywords(R"({"keywords":{"a":"b"},"use_defaults":true})"),
            R"({"keywords":[],"ok":true,"useDefaults":false})");
  // A null flag leaves it as it was, false here.
  EXPECT_EQ(keywords(R"({"keywords":"b","useDefaults":null})"),
            R"({"keywords":["b"],"ok":true,"useDefaults":false})");
  // The array form [keywords, flag] sets both at once.
  EXPECT_EQ(keywords(R"([["c"],true])"), R"({"keywords":["c"],"ok":true,"useDefaults":true})");
  EXPECT_EQ(get("/api/settings/meta-keywords"), R"({"keywords":["c"],"useDefaults":true})");
}

TEST_F(ListSettingsRoutes, KeywordsAreLimitedByBytesAndCount) {
  std::string euro33;
  // Each euro sign is three bytes in UTF-8, so 33 of them make 99 bytes.
  for (int i = 0; i < 33; ++i) euro33 += "\u20AC";  // 99 bytes
  // After trimming, including the U+3000 and U+00A0 spaces, the first keyword is 100 bytes and
  // kept; 34 euro signs make 102 bytes and 101 x's are dropped; 100 y's stay, so the bound is 100
  // bytes.
  const std::string body = R"({"keywords":["\u3000)" + euro33 + R"(e\u00a0",")" + euro33 +
                           "\u20AC" + R"(",")" + std::string(101, 'x') + R"(",")" +
                           std::string(100, 'y') + R"("]})";
  EXPECT_EQ(keywords(body), R"({"keywords":[")" + euro33 + R"(e",")" + std::string(100, 'y') +
                                R"("],"ok":true,"useDefaults":true})");

  std::string sixty = R"({"keywords":")";
  // 60 comma-separated keywords; the trailing comma leaves only an empty piece, which is dropped,
  // and just the first 50 are kept.
  for (int i = 0; i < 60; ++i) sixty += "k" + std::to_string(i) + ",";
  std::string fifty = R"({"keywords":[)";
  for (int i = 0; i < 50; ++i) fifty += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  EXPECT_EQ(keywords(sixty + "\"}"), fifty + R"(],"ok":true,"useDefaults":true})");
}

TEST_F(ListSettingsRoutes, FailedWritesAnswer500) {
  // Known values are stored first, so after the failed writes the old ones must still be read
  // back.
  post("/api/settings/networks", R"({"enabled":["reddit"]})");
  post("/api/settings/media-buyer-mode", R"({"enabled":true})");
  refuse_writes_of("enabled_networks");
  refuse_writes_of("media_buyer_mode");
  for (const auto& [path, body] :
       {std::pair{"/api/settings/networks", R"({"enabled":["meta"]})"},
        std::pair{"/api/settings/media-buyer-mode", R"({"enabled":false})"}}) {
    const auto failed = client_.post_json(path, body);
    EXPECT_EQ(failed.status, 500) << path;
    EXPECT_EQ(failed.body, R"({"error":"DB error: disk full"})") << path;
  }
  EXPECT_EQ(stored("enabled_networks"), R"(["reddit"])");
  EXPECT_EQ(stored("media_buyer_mode"), "true");
}

TEST_F(ListSettingsRoutes, FailedFlagWriteKeepsTheNewKeywords) {
  // Per this test, the keywords are written before the flag: when only the flag write fails, the
  // answer is 500, yet the new keywords stay and the flag keeps its old value.
  keywords(R"({"keywords":"old","useDefaults":true})");
  refuse_writes_of("meta_use_defaults");
  const auto failed =
      client_.post_json("/api/settings/meta-keywords", R"({"keywords":"new","useDefaults":false})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"DB error: disk full"})");
  EXPECT_EQ(get("/api/settings/meta-keywords"), R"({"keywords":["new"],"useDefaults":true})");
}

TEST_F(ListSettingsRoutes, FailedKeywordWriteStoresNothing) {
  keywords(R"({"keywords":"old","useDefaults":true})");
  // When the keyword write fails, the flag is not written either, so both keep their old values.
  refuse_writes_of("meta_extra_keywords");
  const auto failed =
      client_.post_json("/api/settings/meta-keywords", R"({"keywords":"new","useDefaults":false})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(get("/api/settings/meta-keywords"), R"({"keywords":["old"],"useDefaults":true})");
}

}  // namespace
