// POST /api/deploy-to-qelvo through the real server, against a stand-in
// cloud: what the chat request carries, and the answer to each outcome.

#include "routes/handlers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "cloud/deploy_chat.hpp"
#include "json/writer.hpp"
#include "support/cloud_routes.hpp"

using testing_support::CannedAnswer;
using testing_support::HttpClient;
using testing_support::kShortTimeouts;

namespace {

// Members appear in alphabetical order, as in every JSON answer checked in these tests.
const std::string kNoKey =
    R"({"error":"No Qelvo API key configured. Go to Settings -> Qelvo Cloud.","success":false})";

// Expected chat bodies come from cloud::deploy_prompt and cloud::chat_body, so they follow those
// builders exactly.
std::string chat_of(const models::DeployToQelvoRequest& ad) {
  return cloud::chat_body(cloud::deploy_prompt(ad));
}

// json::Writer gives the error text its JSON escaping.
std::string failure(const std::string& error) {
  std::string body;
  json::Writer(body).begin_object().member("error", error).member("success", false).end_object();
  return body;
}

class DeployToQelvo : public testing_support::CloudRoutesTest {
 protected:
  // The default body {} leaves every field unset.
  testing_support::HttpResponse deploy(const std::string& body = "{}") {
    return client_->post_json("/api/deploy-to-qelvo", body);
  }
};

// Neither a key never set nor one stored empty sends anything to the cloud.
TEST_F(DeployToQelvo, NoKeyAnswers400WithoutAskingTheCloud) {
  const auto never_set = deploy();
  EXPECT_EQ(never_set.status, 400);
  EXPECT_EQ(never_set.body, kNoKey);
  store_key("");
  const auto cleared = deploy();
  EXPECT_EQ(cleared.status, 400);
  EXPECT_EQ(cleared.body, kNoKey);
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(DeployToQelvo, SendsThePromptWithTheKeyAndAnswersTheReply) {
  store_key("qk_live_deploy_key");
  // The answer passes model and reply through from this reply and adds success.
  cloud_->answer({.status = 200, .body = R"({"model":"qelvo-large","reply":"On it."})"});

  const auto answer =
      deploy(R"({"headline":" Lose 10 lbs ","lp_url":"https://x.test/o","ad_label":"Taboola",)"
             R"("total_score":87,"longevity_days":12.5})");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"model":"qelvo-large","reply":"On it.","success":true})");
  const auto seen = cloud_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/cli/chat");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer qk_live_deploy_key");
  EXPECT_EQ(seen[0].header("User-Agent"), "qelvo-morvi/1.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The headline is trimmed (" Lose 10 lbs " becomes "Lose 10 lbs"), 87 is printed with no
  // decimals, and 12.5 as it stands.
  const std::string prompt =
      "Deploy this winning ad I found with Morvi:\n\nWINNING AD:\n- Headline: Lose 10 lbs\n"
      "- Landing page: https://x.test/o\n- Network: Taboola\n- Score: 87/100\n"
      "- Running for: 12.5 days\n\nINSTRUCTIONS:\n"
      "1. Visit the landing page and study its structure, copy, and offer\n"
      "2. Clone the page structure and write 3 headline variations\n"
      "3. Set up the campaign on my connected ad accounts\n"
      "4. Set initial daily budget to $25 with auto-pause above $15 CPA\n"
      "5. Install tracking pixels\n6. Report back when everything is live";
  EXPECT_EQ(seen[0].body, cloud::chat_body(prompt));
  // Success writes no log line.
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DeployToQelvo, BodiesOfEveryShapeBecomeTheirPrompt) {
  store_key("qk_live_deploy_key");
  models::DeployToQelvoRequest blank;
  blank.headline = "  ";
  blank.ad_label = "  ";
  models::DeployToQelvoRequest listed;
  listed.headline = "h";
  listed.lp_url = "u";
  listed.ad_label = "l";
  listed.total_score = -1.5;
  listed.longevity_days = 2.0;
  // Null and unknown members count as absent. A five-element array fills headline, lp_url,
  // ad_label, total_score and longevity_days in that order.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", chat_of({})},
      {R"({"headline":null,"total_score":null,"extra":true})", chat_of({})},
      {R"({"headline":"  ","ad_label":"  "})", chat_of(blank)},
      {R"(["h","u","l",-1.5,2])", chat_of(listed)},
  };
  for (const auto& [body, chat] : cases) {
    EXPECT_EQ(deploy(body).status, 200) << body;
    EXPECT_EQ(cloud_->requests().back().body, chat) << body;
  }
}

// Numbers of any size reach the prompt as plain decimals of their shortest
// round-trip digits (the lines as they stand in the JSON request body).
TEST_F(DeployToQelvo, NumbersOfAnySizeArePlainShortestDecimals) {
  store_key("qk_live_deploy_key");
  // 1e23 prints as 1 and 23 zeros, not in exponent form, and 1.5e-7 prints as 0.00000015. The
  // backslash-n is the prompt's newline as escaped inside the JSON body.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"total_score":1e23})", R"(- Score: 100000000000000000000000/100\n)"},
      {R"({"total_score":-4.5e15})", R"(- Score: -4500000000000000/100\n)"},
      {R"({"longevity_days":1.5e-7})", R"(- Running for: 0.00000015 days\n)"},
      {R"({"longevity_days":1e300})", "- Running for: 1" + std::string(300, '0') + R"( days\n)"},
  };
  for (const auto& [body, line] : cases) {
    ASSERT_EQ(deploy(body).status, 200) << body;
    const auto sent = cloud_->requests().back().body;
    EXPECT_NE(sent.find(line), std::string::npos) << sent;
  }
}

TEST_F(DeployToQelvo, SuccessfulAnswerGivesAtMostFiveHundredBytesOfReply) {
  store_key("qk_live_deploy_key");
  const std::string five_hundred(500, 'r');
  // A reply is cut to 500 bytes. When byte 500 would split the two-byte é, the cut falls at 499. A
  // body that is not JSON, or is empty, gives empty model and reply but still success. Status 201
  // counts as success.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"model":"m","reply":")" + five_hundred + R"("})",
       R"({"model":"m","reply":")" + five_hundred + R"(","success":true})"},
      {R"({"model":"m","reply":")" + five_hundred + R"(+"})",
       R"({"model":"m","reply":")" + five_hundred + R"(","success":true})"},
      {R"({"reply":")" + std::string(499, 'r') + "\u00E9" + R"("})",
       R"({"model":"","reply":")" + std::string(499, 'r') + R"(","success":true})"},
      {"Deployed, thanks.", R"({"model":"","reply":"","success":true})"},
      {"", R"({"model":"","reply":"","success":true})"},
  };
  for (const auto& [cloud_body, answer] : cases) {
    cloud_->answer({.status = 201, .body = cloud_body});
    const auto got = deploy();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, answer) << cloud_body.substr(0, 40);
  }
}

TEST_F(DeployToQelvo, ErrorStatusGivesAtMostTwoHundredBytesOfItsBody) {
  store_key("qk_live_deploy_key");
  std::string thousand;
  for (int i = 0; i < 100; ++i) thousand += "0123456789";
  // Any other status, including a 302, answers 502 with the status and at most the first 200 bytes
  // of the body. An invalid byte becomes U+FFFD.
  const std::pair<CannedAnswer, std::string> cases[] = {
      {{.status = 500, .body = thousand}, "Qelvo API error (500): " + thousand.substr(0, 200)},
      {{.status = 404, .body = ""}, "Qelvo API error (404): "},
      {{.status = 401, .body = "bad \xFF key"}, "Qelvo API error (401): bad \uFFFD key"},
      {{.status = 302, .body = "moved"}, "Qelvo API error (302): moved"},
  };
  for (const auto& [canned, error] : cases) {
    cloud_->answer(canned);
    const auto got = deploy();
    EXPECT_EQ(got.status, 502) << canned.status;
    EXPECT_EQ(got.body, failure(error)) << canned.status;
  }
}

TEST_F(DeployToQelvo, SilentCloudAnswers502) {
  // Short timeouts end the wait on the silent cloud quickly. The error names the full chat URL.
  restart(kShortTimeouts);
  store_key("qk_live_deploy_key");
  cloud_->answer({.delivery = CannedAnswer::Delivery::Nothing});

  const auto got = deploy();

  EXPECT_EQ(got.status, 502);
  EXPECT_EQ(got.body, failure("Failed to reach Qelvo: error sending request for url (" +
                              url("/api/cli/chat") + ")"));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DeployToQelvo, KeyAHeaderCannotCarryIsABuilderError) {
  // A newline cannot go in the Authorization header, so the request fails before any connection is
  // opened.
  store_key("qk_live\nX-Other: 1");

  const auto got = deploy();

  EXPECT_EQ(got.status, 502);
  EXPECT_EQ(got.body,
            failure("Failed to reach Qelvo: builder error for url (" + url("/api/cli/chat") + ")"));
  EXPECT_EQ(cloud_->connections(), 0u);
}

TEST_F(DeployToQelvo, RefusedBodiesReachNoHandler) {
  store_key("qk_live_deploy_key");
  // A score sent as a string and an array shorter than five answer 422. A non-JSON content type
  // answers 415. None of them reaches the cloud.
  EXPECT_EQ(deploy(R"({"total_score":"87"})").status, 422);
  const auto short_array = deploy(R"(["h"])");
  EXPECT_EQ(short_array.status, 422);
  EXPECT_NE(short_array.body.find("struct DeployToQelvoRequest with 5 elements"), std::string::npos)
      << short_array.body;
  EXPECT_EQ(client_->request("POST", "/api/deploy-to-qelvo", {{"Content-Type", "text/plain"}}, "{}")
                .status,
            415);
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(DeployToQelvo, NoConnectionIsHeldWhileTheCloudAnswers) {
  // The post runs on its own thread, so the pool can be checked while the cloud stays silent.
  restart(testing_support::kPatientTimeouts, {.pool_wait = std::chrono::seconds(5)});
  store_key("qk_live_deploy_key");
  cloud_->answer({.delivery = CannedAnswer::Delivery::Nothing});
  testing_support::HttpResponse answer;
  std::thread post([&, port = server_->port()] {
    HttpClient client(port);
    answer = client.post_json("/api/deploy-to-qelvo", "{}");
  });
  while (cloud_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Every connection is back in the pool while the request waits on the cloud.
  EXPECT_TRUE(pool_all_free());
  // Dropping the cloud ends the request, which then answers 502.
  drop_cloud();
  post.join();

  EXPECT_EQ(answer.status, 502);
}

}  // namespace
