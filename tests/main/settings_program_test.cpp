// The real morvi-core program keeps the settings in its database file:
// what one run stores, the next run serves. Uses the fixed port 8900.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/settings.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::Process;
using testing_support::TempDir;

namespace {

// The port every test here waits on before it talks to the program; a test must see its program
// exit before another program can listen here.
constexpr std::uint16_t kPort = 8900;

// One settings route: the body posted in the first run, and the exact text a GET must return in
// the second. The answer is compared as a whole string, so key order and the form of numbers
// matter.
struct Exchange {
  const char* path;
  const char* body;    // posted in the first run
  const char* answer;  // of GET in the second run
};

// The answers are more than an echo: scoring fills in every field that was not posted and prints 4
// as 4.0, the keywords string is split at commas with the spaces dropped, and the networks answer
// adds an available list.
const Exchange kSettings[] = {
    {"/api/settings/networks", R"({"enabled":["reddit","meta"]})",
     R"({"enabled":["reddit","meta"],"available":["sponsored","taboola","outbrain","mgid",)"
     R"("revcontent","reddit","meta"]})"},
    {"/api/settings/scan", R"({"auto_scan":false,"interval_minutes":45,"setup_complete":true})",
     R"({"auto_scan":false,"interval_minutes":45,"setup_complete":true})"},
    {"/api/settings/scoring", R"({"headline_score":4,"proven_score":1.25})",
     R"({"headline_score":4.0,"engagement_score":1.0,"image_score":0.3,"lp_score":2.5,)"
     R"("freshness_score":2.0,"saturation_penalty":2.0,"network_signal_score":2.5,)"
     R"("velocity_score":1.0,"multi_network_score":1.5,"portfolio_score":0.5,)"
     R"("proven_score":1.25})"},
    {"/api/settings/media-buyer-mode", R"({"enabled":true})", R"({"enabled":true})"},
    {"/api/settings/meta-keywords", R"({"keywords":"shoes, boots","useDefaults":false})",
     R"({"keywords":["shoes","boots"],"useDefaults":false})"},
};

// Each call with the same TempDir points MORVI_DATA_DIR at the same data folder, so a later run
// reads the database that an earlier run wrote.
std::unique_ptr<Process> start(const TempDir& dir) {
  const std::map<std::string, std::string> env{{"MORVI_DATA_DIR", (dir / "data").string()},
                                               {"NO_COLOR", "1"}};
  return std::make_unique<Process>(MORVI_CORE_BINARY, dir.path(), env, dir.path());
}

}  // namespace

TEST(Program, KeepsSettingsAcrossRestarts) {
  TempDir dir;
  {
    auto proc = start(dir);
    ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
    HttpClient client(kPort);
    for (const auto& setting : kSettings) {
      EXPECT_EQ(client.post_json(setting.path, setting.body).status, 200) << setting.path;
    }
    client.post_json("/api/shutdown", "");
    // Waiting for exit code 0 inside the scope makes sure the first program has ended and freed
    // the port before the second one starts.
    ASSERT_EQ(proc->wait(20s), 0) << proc->err();
  }
  auto proc = start(dir);
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  HttpClient client(kPort);
  for (const auto& setting : kSettings) {
    EXPECT_EQ(client.get(setting.path).body, setting.answer) << setting.path;
  }
  client.post_json("/api/shutdown", "");
  ASSERT_EQ(proc->wait(20s), 0) << proc->err();
}

// Without a key the cloud routes answer from the store alone and reach out
// to nothing.
TEST(Program, CloudRoutesWithoutAKeyStayLocal) {
  TempDir dir;
  auto proc = start(dir);
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  HttpClient client(kPort);
  const std::string no_key = "No Qelvo API key configured. Go to Settings -> Qelvo Cloud.";

  EXPECT_EQ(client.get("/api/settings/qelvo").body, R"({"connected":false,"key_preview":""})");
  // A key made only of blanks is answered with ok, but the service stays unconnected, as if no key
  // had been given.
  EXPECT_EQ(client.post_json("/api/settings/qelvo", R"({"api_key":"  "})").body,
            R"({"connected":false,"ok":true})");
  const auto push = client.request("POST", "/api/push-to-qelvo");
  EXPECT_EQ(push.status, 400);
  // Push and deploy both refuse with 400 and the same message; deploy's answer also carries
  // success false.
  EXPECT_EQ(push.body, R"({"error":")" + no_key + R"("})");
  const auto deploy = client.post_json("/api/deploy-to-qelvo", "{}");
  EXPECT_EQ(deploy.status, 400);
  EXPECT_EQ(deploy.body, R"({"error":")" + no_key + R"(","success":false})");

  client.post_json("/api/shutdown", "");
  ASSERT_EQ(proc->wait(20s), 0) << proc->err();
}

// A key written into the database from outside as bytes that are not UTF-8
// is no key: the preview stays valid JSON and the deploy asks no cloud.
TEST(Program, KeyThatIsNotUtf8IsNoKey) {
  TempDir dir;
  // The data folder is made first, so the database can be written before the program ever starts.
  std::filesystem::create_directories(dir / "data");
  {
    auto store = testing_support::open_store(dir, "data/qelvo_ads.db");
    // The \xFF byte makes the stored key invalid UTF-8.
    ASSERT_TRUE(db::set_setting(store, "qelvo_api_key", "q\xFF_live_1234567"));
  }
  auto proc = start(dir);
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  HttpClient client(kPort);
  EXPECT_EQ(client.get("/api/settings/qelvo").body, R"({"connected":false,"key_preview":""})");
  const auto deploy = client.post_json("/api/deploy-to-qelvo", "{}");
  EXPECT_EQ(deploy.status, 400);
  EXPECT_EQ(deploy.body,
            R"({"error":"No Qelvo API key configured. Go to Settings -> Qelvo Cloud.",)"
            R"("success":false})");

  client.post_json("/api/shutdown", "");
  ASSERT_EQ(proc->wait(20s), 0) << proc->err();
}
