// GET and POST /api/settings/qelvo through the real server, against a
// stand-in cloud: the masked preview, the key check's request, each outcome
// of the check with its answer, log line and stored key, and that the key
// shows up nowhere else.

#include "routes/handlers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/cloud_routes.hpp"

using testing_support::CannedAnswer;
using testing_support::HttpClient;
using testing_support::kShortTimeouts;

namespace {

// Answer given when the cloud accepts the key.
const std::string kStored = R"({"connected":true,"ok":true,"validated":true})";
// Answer given when the key is stored without being confirmed: for statuses other than success or
// 401, for a failed send, and for a request that cannot be built.
const std::string kStoredUnchecked = R"({"connected":true,"ok":true,"validated":false})";
const std::string kRejected =
    R"({"connected":false,"error":"Invalid API key. Get your key at Qelvo Cloud."})";

class QelvoSettings : public testing_support::CloudRoutesTest {
 protected:
  // Every post to the route goes through here with a JSON content type.
  testing_support::HttpResponse post_key(const std::string& body) {
    return client_->post_json("/api/settings/qelvo", body);
  }
  // Returns the GET body whatever the status, so it also carries error answers, as in the pool
  // test.
  std::string preview() { return client_->get("/api/settings/qelvo").body; }

  // No answer holds the key (the preview shows at most its first 12 bytes),
  // and no log line holds any part of it.
  void expect_key_nowhere(const std::string& key, const std::string& answers) {
    // A preview may hold the first 12 bytes of the key, so a 13-byte match means the answers
    // leaked it. Log lines are held to a stricter 6-byte prefix.
    EXPECT_EQ(answers.find(key.substr(0, 13)), std::string::npos) << answers;
    for (const auto& line : log_.lines()) {
      EXPECT_EQ(line.text.find(key.substr(0, 6)), std::string::npos) << line.text;
    }
  }
};

TEST_F(QelvoSettings, NoKeyStoredPreviewsNothing) {
  const auto answer = client_->get("/api/settings/qelvo");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, R"({"connected":false,"key_preview":""})");
}

// A key stored from outside as bytes that are not UTF-8 is no key: the
// preview stays valid JSON and nothing goes to the cloud.
TEST_F(QelvoSettings, KeyThatIsNotUtf8IsNoKey) {
  // The deploy route's no-key answer is used as a probe that the stored bytes count as no key at
  // all.
  const std::string no_key =
      R"({"error":"No Qelvo API key configured. Go to Settings -> Qelvo Cloud.","success":false})";
  // The first key holds a 0xFF byte, which never occurs in UTF-8. The second ends on a lead byte
  // with no continuation byte after it.
  for (const std::string key : {"q\xFF_live_1234567", "qk_live_12345\xC3"}) {
    store_key(key);
    EXPECT_EQ(preview(), R"({"connected":false,"key_preview":""})");
    const auto deploy = client_->post_json("/api/deploy-to-qelvo", "{}");
    EXPECT_EQ(deploy.status, 400);
    EXPECT_EQ(deploy.body, no_key);
  }
  EXPECT_TRUE(cloud_->requests().empty());
}

// A key of 12 bytes or fewer previews as "****" alone. A longer key shows its longest prefix of at
// most 12 bytes that ends on a whole character, followed by "****". An é spanning bytes 12 and 13
// cuts the prefix to 11 bytes, and a € spanning bytes 11 to 13 cuts it to 10.
TEST_F(QelvoSettings, PreviewShowsAtMostTwelveBytesOfWholeCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"k", "****"},
      {"qk_live_1234", "****"},                     // 12 bytes
      {"qk_live_12345", "qk_live_1234****"},        // 13 bytes
      {"qk_live_123\u00E9xyz", "qk_live_123****"},  // é over bytes 12 and 13
      {"qk_live_12\u20AC99", "qk_live_12****"},     // € over bytes 11 to 13
      {"qk_live_1234\u00E9", "qk_live_1234****"},
  };
  for (const auto& [key, masked] : cases) {
    store_key(key);
    // Any non-empty key reports connected as true.
    EXPECT_EQ(preview(), R"({"connected":)" + std::string(key.empty() ? "false" : "true") +
                             R"(,"key_preview":")" + masked + R"("})")
        << key;
  }
}

TEST_F(QelvoSettings, EmptyKeyClearsWithoutAskingTheCloud) {
  // A missing member, null, whitespace including U+3000, a one-element array read positionally,
  // and the empty string all clear the key.
  const std::string bodies[] = {"{}", R"({"api_key":null})", R"({"api_key":" \t\u3000 "})",
                                "[null]", R"({"api_key":""})"};
  for (const auto& body : bodies) {
    // The key is stored again before each body, so each body on its own must clear it.
    store_key("qk_live_previous_key");
    const auto answer = post_key(body);
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_EQ(answer.body, R"({"connected":false,"ok":true})") << body;
    EXPECT_EQ(stored_key(), "") << body;
    EXPECT_EQ(preview(), R"({"connected":false,"key_preview":""})");
  }
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_TRUE(log_.lines().empty());
}

// Surrounding whitespace, including the escaped newline, is trimmed, and the unknown member is
// ignored. The check is a GET with the key as a bearer token and an empty body.
TEST_F(QelvoSettings, AcceptedKeyIsTrimmedCheckedAndStored) {
  const std::string key = "qk_live_0123456789abcdef";
  const auto answer = post_key(R"({"api_key":"  )" + key + R"(\n","other":1})");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kStored);
  EXPECT_EQ(stored_key(), key);
  const auto seen = cloud_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/morvi/data");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + key);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_TRUE(log_.lines().empty());
  // Neither the answer nor the preview may carry more than 12 bytes of the key.
  expect_key_nowhere(key, answer.body + preview());
}

// A 401 answer passes on as 401, and the earlier key stays, previewed by its first 12 bytes.
TEST_F(QelvoSettings, RejectedKeyLeavesTheEarlierOneInForce) {
  store_key("qk_live_old_key_kept");
  cloud_->answer({.status = 401, .body = "nope"});

  const auto answer = post_key(R"({"api_key":"qk_live_new_key_refused"})");

  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, kRejected);
  EXPECT_EQ(stored_key(), "qk_live_old_key_kept");
  EXPECT_EQ(preview(), R"({"connected":true,"key_preview":"qk_live_old_****"})");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(QelvoSettings, OtherStatusesStoreTheKeyWithAWarning) {
  // 599 has no standard reason phrase, so the warning shows "<unknown status code>" in its place.
  const std::pair<unsigned, std::string> cases[] = {
      {403, "403 Forbidden"}, {500, "500 Internal Server Error"}, {302, "302 Found"},
      {404, "404 Not Found"}, {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) {
    const std::string key = "qk_live_status_" + std::to_string(status);
    cloud_->answer({.status = status});
    const auto answer = post_key(R"({"api_key":")" + key + R"("})");
    EXPECT_EQ(answer.status, 200) << status;
    EXPECT_EQ(answer.body, kStoredUnchecked) << status;
    EXPECT_EQ(stored_key(), key);
  }
  std::vector<std::string> expected;
  for (const auto& [status, text] : cases) {
    expected.push_back("Qelvo key validation HTTP error (" + text + "), saving key anyway");
  }
  EXPECT_EQ(log_.at(spdlog::level::warn), expected);
  // These warnings are the only log lines.
  EXPECT_EQ(log_.lines().size(), expected.size());
}

TEST_F(QelvoSettings, SilentCloudStoresTheKeyWithAWarning) {
  // Short time-outs make the silent cloud fail the check quickly.
  restart(kShortTimeouts);
  cloud_->answer({.delivery = CannedAnswer::Delivery::Nothing});

  const auto answer = post_key(R"({"api_key":"qk_live_silent_cloud"})");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kStoredUnchecked);
  EXPECT_EQ(stored_key(), "qk_live_silent_cloud");
  EXPECT_EQ(
      log_.at(spdlog::level::warn),
      std::vector<std::string>{"Qelvo key validation failed (error sending request for url (" +
                               url("/api/morvi/data") + ")), saving key anyway"});
  expect_key_nowhere("qk_live_silent_cloud", answer.body);
}

// A control character cannot go into a header: the check fails before
// anything is sent, and the key is stored like any unchecked one.
TEST_F(QelvoSettings, KeyAHeaderCannotCarryIsStoredUnchecked) {
  const auto answer = post_key(R"({"api_key":"qk_live\u0001broken"})");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kStoredUnchecked);
  EXPECT_EQ(stored_key(),
            "qk_live\x01"
            "broken");
  EXPECT_EQ(cloud_->connections(), 0u);
  EXPECT_EQ(log_.at(spdlog::level::warn),
            std::vector<std::string>{"Qelvo key validation failed (builder error for url (" +
                                     url("/api/morvi/data") + ")), saving key anyway"});
}

TEST_F(QelvoSettings, FailedStoreAnswersTheStoreErrorOnEveryStoringOutcome) {
  // From here on every key write fails with "disk full".
  refuse_key_writes();
  const CannedAnswer answers[] = {{.status = 200}, {.status = 500}};
  // A confirmed check (200) and an unconfirmed one (500) both reach the store step, and both
  // answer 500 with the store's error.
  for (const auto& canned : answers) {
    cloud_->answer(canned);
    const auto answer = post_key(R"({"api_key":"qk_live_unstorable"})");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":"DB error: disk full"})");
  }
  // Clearing the key also writes to the store, so it fails the same way.
  const auto cleared = post_key("{}");
  EXPECT_EQ(cleared.status, 500);
  EXPECT_EQ(cleared.body, R"({"error":"DB error: disk full"})");
  EXPECT_EQ(stored_key(), "NULL");
}

TEST_F(QelvoSettings, RefusedBodiesReachNoHandler) {
  // A number in place of a string, a member given twice, and an array with too few elements are
  // refused with 422; malformed JSON gets 400. None of them reaches the cloud.
  EXPECT_EQ(post_key(R"({"api_key":7})").status, 422);
  const auto twice = post_key(R"({"api_key":"a","api_key":"b"})");
  EXPECT_EQ(twice.status, 422);
  const auto array = post_key("[]");
  EXPECT_EQ(array.status, 422);
  EXPECT_NE(array.body.find("struct QelvoKeyRequest with 1 element"), std::string::npos)
      << array.body;
  EXPECT_EQ(post_key("{").status, 400);
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(QelvoSettings, NoConnectionToStoreWithMeansNoCheck) {
  // With every connection held, the 200 ms pool wait runs out: the post answers 503 before any
  // check, and the GET preview, which also needs a connection, answers with the same error.
  restart(testing_support::kPatientTimeouts, {.pool_wait = std::chrono::milliseconds(200)});
  const auto held = hold_every_connection();

  const auto answer = post_key(R"({"api_key":"qk_live_no_pool"})");

  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"Pool error: timed out waiting for connection"})");
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_EQ(preview(), R"({"error":"Pool error: timed out waiting for connection"})");
}

// While the cloud keeps the check waiting, the request holds no pooled
// connection: every one of them can be borrowed.
TEST_F(QelvoSettings, NoConnectionIsHeldWhileTheCloudAnswers) {
  restart(testing_support::kPatientTimeouts, {.pool_wait = std::chrono::seconds(5)});
  cloud_->answer({.delivery = CannedAnswer::Delivery::Nothing});
  testing_support::HttpResponse answer;
  // The post runs on its own thread because it blocks for as long as the cloud stays silent. The
  // thread takes the port by value.
  std::thread post([&, port = server_->port()] {
    HttpClient client(port);
    answer = client.post_json("/api/settings/qelvo", R"({"api_key":"qk_live_slow_cloud"})");
  });
  while (cloud_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // This is checked while the key check is still waiting on the cloud.
  EXPECT_TRUE(pool_all_free());
  // Dropping the cloud ends the check, which lets the post finish and store the key unconfirmed.
  drop_cloud();
  post.join();

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kStoredUnchecked);
  EXPECT_EQ(stored_key(), "qk_live_slow_cloud");
}

}  // namespace
