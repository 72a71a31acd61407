// POST /api/push-to-qelvo through the real server, against a stand-in
// cloud: the route's answers, and what the background push sends and logs.

#include "routes/push_to_qelvo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "db/sqlite.hpp"
#include "json/reader.hpp"
#include "support/cloud_routes.hpp"

using testing_support::CannedAnswer;
using testing_support::kShortTimeouts;

namespace {

// What the tests read back from a push body; other members are skipped.
struct PushedAd {
  std::optional<std::string> ad_label;
  double total_score = 0.0;
};
struct PushedBody {
  std::vector<PushedAd> ads;
  std::string network;
};

const json::Record& json_record(json::RecordTag<PushedAd>) {
  static const json::Record record("PushedAd",
                                   {json::field<&PushedAd::ad_label>("ad_label"),
                                    json::field<&PushedAd::total_score>("total_score")});
  return record;
}
const json::Record& json_record(json::RecordTag<PushedBody>) {
  static const json::Record record("PushedBody", {json::field<&PushedBody::ads>("ads"),
                                                  json::field<&PushedBody::network>("network")});
  return record;
}

const std::string kStarted = R"({"message":"Push started in background","ok":true})";
const std::string kNoKey =
    R"({"error":"No Qelvo API key configured. Go to Settings -> Qelvo Cloud."})";

struct StoredAd {
  std::optional<std::string> label;
  double total_score;
};

class PushToQelvo : public testing_support::CloudRoutesTest {
 protected:
  void add_ads(const std::vector<StoredAd>& ads) {
    auto conn = server_->state().pool->get();
    auto insert =
        db::Statement::prepare(
            **conn, "INSERT INTO ads (fingerprint, ad_label, total_score) VALUES (?1, ?2, ?3)")
            .value();
    for (const auto& ad : ads) {
      insert.reset();
      const std::string fingerprint = "fp-" + std::to_string(next_fingerprint_++);
      insert.bind(1, std::string_view(fingerprint));
      insert.bind(2, ad.label);
      insert.bind(3, ad.total_score);
      insert.run().value();
    }
  }

  // Starts a push and waits until it has ended.
  void push() {
    // The route only starts the push and answers at once; the push itself runs as background work
    // on the server, so this answer says nothing yet about what reached the cloud.
    const auto answer = client_->request("POST", "/api/push-to-qelvo");
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.body, kStarted);
    // wait_idle blocks until the background work has ended, so the cloud's request list and the
    // log are complete when the test reads them.
    server_->state().background.wait_idle();
  }

  // The bodies the cloud got, by network.
  std::map<std::string, PushedBody> pushed() {
    std::map<std::string, PushedBody> by_network;
    for (const auto& request : cloud_->requests()) {
      auto body = json::read<PushedBody>(request.body).value();
      const std::string network = body.network;
      EXPECT_TRUE(by_network.emplace(network, std::move(body)).second) << "twice: " << network;
    }
    return by_network;
  }

  // The warning lines become a set, so the tests compare them regardless of the order the networks
  // were pushed in; identical lines would collapse into one.
  std::set<std::string> warnings() {
    const auto lines = log_.at(spdlog::level::warn);
    return {lines.begin(), lines.end()};
  }

  // Fingerprints come from this counter (fp-0, fp-1, ...), so repeated add_ads calls within one
  // test never reuse a fingerprint.
  int next_fingerprint_ = 0;
};

// Scores are kept in the order the body lists them, so comparing them with descending() also
// checks that each network's ads are sorted best first.
std::vector<double> scores_of(const PushedBody& body) {
  std::vector<double> scores;
  for (const auto& ad : body.ads) scores.push_back(ad.total_score);
  return scores;
}

// For example, descending(1000.0, 3) gives {1000, 999, 998}.
std::vector<double> descending(double from, int count) {
  std::vector<double> scores;
  for (int i = 0; i < count; ++i) scores.push_back(from - i);
  return scores;
}

// The route answers 400 both when no key was ever stored and when an empty one is stored, and in
// neither case does any background work start.
TEST_F(PushToQelvo, NoKeyAnswers400AndStartsNothing) {
  add_ads({{"taboola", 1.0}});
  const auto never_set = client_->request("POST", "/api/push-to-qelvo");
  EXPECT_EQ(never_set.status, 400);
  EXPECT_EQ(never_set.body, kNoKey);
  store_key("");
  const auto cleared = client_->request("POST", "/api/push-to-qelvo");
  EXPECT_EQ(cleared.status, 400);
  EXPECT_EQ(cleared.body, kNoKey);
  // Waiting here means that any push started in error would have reached the cloud or the log
  // before the checks below.
  server_->state().background.wait_idle();
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_TRUE(log_.lines().empty());
}

// With a key but no stored ads, the push opens no connection to the cloud and does not even log
// its summary line.
TEST_F(PushToQelvo, EmptyStoreSendsAndLogsNothing) {
  store_key("qk_live_push_key");
  push();
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_EQ(cloud_->connections(), 0u);
  EXPECT_TRUE(log_.lines().empty());
}

// Three spellings that differ only in case and trailing whitespace all fall into one network named
// in lower case; only that network's best 100 of the 250 ads are sent.
TEST_F(PushToQelvo, SpellingsOfOneLabelMakeOneNetworkOfItsBestHundred) {
  store_key("qk_live_push_key");
  std::vector<StoredAd> ads;
  for (int i = 0; i < 250; ++i) {
    // The spelling rotates with i, so every third ad has the same spelling.
    const char* spelling = i % 3 == 0 ? "Taboola" : i % 3 == 1 ? "TABOOLA " : "taboola";
    // (i * 3) % 250 takes each value 0 to 249 exactly once for i in 0..249, because 3 and 250
    // share no factor; the scores therefore run from 1000 down to 751, each used once, in
    // scrambled order (i = 84 gives 252 % 250 = 2, so a score of 998).
    ads.push_back({spelling, 1000.0 - i * 3 % 250});  // stored out of score order
  }
  add_ads(ads);

  push();

  const auto seen = cloud_->requests();
  // All three spellings travel in a single request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/morvi/ingest");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer qk_live_push_key");
  EXPECT_EQ(seen[0].header("User-Agent"), "qelvo-morvi/1.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  const auto bodies = pushed();
  ASSERT_EQ(bodies.count("taboola"), 1u);
  // The best hundred scores, 1000 down to 901, must arrive in descending order.
  EXPECT_EQ(scores_of(bodies.at("taboola")), descending(1000.0, 100));
  // The label travels unchanged beside the network.
  std::set<std::string> labels;
  // "(none)" marks an ad that was sent without a label, so that case would show up in the set.
  for (const auto& ad : bodies.at("taboola").ads) labels.insert(ad.ad_label.value_or("(none)"));
  EXPECT_EQ(labels, (std::set<std::string>{"Taboola", "TABOOLA ", "taboola"}));
  // The summary line counts networks, not ads.
  EXPECT_EQ(log_.at(spdlog::level::info),
            std::vector<std::string>{"Pushed 1 network(s) to Qelvo cloud"});
  EXPECT_TRUE(warnings().empty());
}

// A missing label and "Unknown" share the network "unknown", while "" and "  " both trim to the
// network ""; with the remaining label, that makes three networks.
TEST_F(PushToQelvo, MissingAndUnknownLabelsShareAGroupAndBlankOnesFormTheirOwn) {
  store_key("qk_live_push_key");
  add_ads({{std::nullopt, 5.0}, {"Unknown", 4.0}, {"", 3.0}, {"  ", 2.0}, {"mgid", 1.0}});

  push();

  const auto bodies = pushed();
  ASSERT_EQ(bodies.size(), 3u);
  // Within a group the ads are ordered by score, so 5 comes before 4.
  EXPECT_EQ(scores_of(bodies.at("unknown")), (std::vector<double>{5.0, 4.0}));
  // The null label is sent as null and is not replaced by the network name.
  EXPECT_EQ(bodies.at("unknown").ads[0].ad_label, std::nullopt);
  EXPECT_EQ(scores_of(bodies.at("")), (std::vector<double>{3.0, 2.0}));
  EXPECT_EQ(scores_of(bodies.at("mgid")), (std::vector<double>{1.0}));
  EXPECT_EQ(log_.at(spdlog::level::info),
            std::vector<std::string>{"Pushed 3 network(s) to Qelvo cloud"});
}

// Only the best 800 of the 1000 stored ads take part: 799 ads scored 5000 down to 4202 and one ad
// scored 1000. The 200 ads scored 500 down to 301 fall outside. Each network is then capped at 100
// ads, so the first label sends scores 5000 to 4901 and the second sends only its 1000.
TEST_F(PushToQelvo, OnlyTheBestEightHundredAdsTakePart) {
  store_key("qk_live_push_key");
  std::vector<StoredAd> ads;
  for (int i = 0; i < 799; ++i) ads.push_back({"taboola", 5000.0 - i});
  ads.push_back({"outbrain", 1000.0});  // the 800th best
  for (int i = 0; i < 200; ++i) ads.push_back({"outbrain", 500.0 - i});
  add_ads(ads);

  push();

  const auto bodies = pushed();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(scores_of(bodies.at("taboola")), descending(5000.0, 100));
  EXPECT_EQ(scores_of(bodies.at("outbrain")), (std::vector<double>{1000.0}));
}

// The ad is ingested through the route with no score and no rank, so the push has to fill these
// in.
TEST_F(PushToQelvo, UnscoredAndUnrankedAdsGoWithZeroScoresAndNoRank) {
  store_key("qk_live_push_key");
  ASSERT_EQ(
      client_->post_json("/api/ingest", R"({"ads":[{"fingerprint":"fresh","ad_label":"reddit"}]})")
          .status,
      200);

  push();

  const auto seen = cloud_->requests();
  ASSERT_EQ(seen.size(), 1u);
  // Each member must appear literally in the body. The last one shows that "network" follows the
  // ads array as the body's final member.
  for (const std::string member :
       {R"("rank":null)", R"("total_score":0.0)", R"("headline_score":0.0)",
        R"("freshness_score":0.0)", R"("engagement_score":0.0)", R"("saturation_penalty":0.0)",
        R"("ad_label":"reddit")", R"(],"network":"reddit"})"}) {
    EXPECT_NE(seen[0].body.find(member), std::string::npos) << member;
  }
  // The fingerprint is never part of what is pushed.
  EXPECT_EQ(seen[0].body.find("fingerprint"), std::string::npos);
}

// An error answer is no success: each such network is one warning, and with
// no network accepted there is no summary line.
TEST_F(PushToQelvo, ErrorAnswersAreWarningsNotPushes) {
  store_key("qk_live_push_key");
  add_ads({{"taboola", 2.0}, {"mgid", 1.0}});
  // Every cloud request gets a 500 answer. The warning names the status and its reason phrase, not
  // the answer's body.
  cloud_->answer({.status = 500, .body = "down"});

  push();

  // The second network is still tried after the first one fails.
  EXPECT_EQ(cloud_->requests().size(), 2u);
  EXPECT_EQ(warnings(), (std::set<std::string>{
                            "Qelvo push failed for network 'taboola': 500 Internal Server Error",
                            "Qelvo push failed for network 'mgid': 500 Internal Server Error"}));
  EXPECT_TRUE(log_.at(spdlog::level::info).empty());

  // A 202 counts as accepted. Pushing the same store again sends both networks and logs the
  // summary line.
  cloud_->answer({.status = 202});
  push();
  EXPECT_EQ(log_.at(spdlog::level::info),
            std::vector<std::string>{"Pushed 2 network(s) to Qelvo cloud"});
}

TEST_F(PushToQelvo, SilentCloudIsOneWarningPerNetwork) {
  // Short time-outs make the silent cloud fail each request quickly.
  restart(kShortTimeouts);
  store_key("qk_live_push_key");
  add_ads({{"taboola", 2.0}, {"mgid", 1.0}});
  cloud_->answer({.delivery = CannedAnswer::Delivery::Nothing});

  push();

  const std::string failure = "': error sending request for url (" + url("/api/morvi/ingest") + ")";
  EXPECT_EQ(warnings(), (std::set<std::string>{"Qelvo push failed for network 'taboola" + failure,
                                               "Qelvo push failed for network 'mgid" + failure}));
  EXPECT_TRUE(log_.at(spdlog::level::info).empty());
  // No log line contains any part of the key.
  for (const auto& line : log_.lines()) EXPECT_EQ(line.text.find("qk_live"), std::string::npos);
}

// Dropping the ads table makes the push's store query fail, which ends the push with one warning
// before any request is made.
TEST_F(PushToQelvo, StoreErrorEndsThePushBeforeAnyRequest) {
  store_key("qk_live_push_key");
  {
    auto conn = server_->state().pool->get();
    (*conn)->exec("DROP TABLE ads").value();
  }

  push();

  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_EQ(log_.at(spdlog::level::warn),
            std::vector<std::string>{"Qelvo push error (non-critical): no such table: ads"});
}

TEST_F(PushToQelvo, PoolErrorEndsThePushBeforeAnyRequest) {
  // do_push_to_qelvo is called directly because the route answers before the push runs. The key is
  // passed in, so none is stored. With every connection held, the 200 ms pool wait runs out.
  restart(testing_support::kPatientTimeouts, {.pool_wait = std::chrono::milliseconds(200)});
  add_ads({{"taboola", 1.0}});
  // held keeps every connection borrowed until the test ends.
  const auto held = hold_every_connection();
  const std::atomic<bool> abandoned{false};

  const auto pushed = routes::do_push_to_qelvo(*server_->state().pool, server_->state().cloud,
                                               "qk_live_push_key", abandoned);

  ASSERT_TRUE(pushed.has_error());
  // The pool's time-out comes back as the result's error text.
  EXPECT_EQ(pushed.error().text, "timed out waiting for connection");
  EXPECT_TRUE(cloud_->requests().empty());
}

// While the cloud keeps the push waiting, the push holds no pooled
// connection: every one of them can be borrowed.
TEST_F(PushToQelvo, NoConnectionIsHeldWhileTheCloudAnswers) {
  // The 5 s pool wait is far longer than the test needs, so a connection the push kept would show
  // up as a busy slot rather than be given back by a time-out.
  restart(testing_support::kPatientTimeouts, {.pool_wait = std::chrono::seconds(5)});
  store_key("qk_live_push_key");
  add_ads({{"taboola", 1.0}});
  cloud_->answer({.delivery = CannedAnswer::Delivery::Nothing});

  EXPECT_EQ(client_->request("POST", "/api/push-to-qelvo").body, kStarted);
  while (cloud_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // This is checked while the cloud request is still unanswered.
  EXPECT_TRUE(pool_all_free());
  drop_cloud();
  server_->state().background.wait_idle();
  // Once the cloud is dropped, the push ends with exactly one warning for its single network.
  EXPECT_EQ(log_.at(spdlog::level::warn).size(), 1u);
}

// A push still waiting on the cloud when the service ends is dropped
// quietly; only abandoning it can end the wait before its time-out.
TEST_F(PushToQelvo, EndingTheServiceDropsARunningPush) {
  // Every time-out is set to an hour, so only ending the service can stop the push's wait.
  restart({.key_check = std::chrono::hours(1),
           .push = std::chrono::hours(1),
           .deploy = std::chrono::hours(1)});
  store_key("qk_live_push_key");
  add_ads({{"taboola", 2.0}, {"mgid", 1.0}});
  cloud_->answer({.delivery = CannedAnswer::Delivery::Nothing});

  EXPECT_EQ(client_->request("POST", "/api/push-to-qelvo").body, kStarted);
  while (cloud_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  client_.reset();
  // Resetting the client and then the server ends the service while the push is waiting on its
  // first network.
  server_.reset();

  // Only the first network's request was ever sent; the second never goes out once the push is
  // abandoned.
  EXPECT_EQ(cloud_->requests().size(), 1u);
  // The abandoned push logs nothing, not even a warning.
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
