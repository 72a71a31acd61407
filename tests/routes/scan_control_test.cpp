// GET /api/scan-trigger and GET /api/scan-stop through the real server.

#include "routes/handlers.hpp"

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// One row per route: the path, its exact answer body, and which notification in the shared state
// the route signals.
struct TriggerCase {
  const char* path;
  const char* answer;
  // The member pointer lets one test body check either notification.
  std::shared_ptr<routes::Notify> routes::AppState::*notification;
};

class ScanControl : public testing::TestWithParam<TriggerCase> {};

// Repeated requests get the same answer and leave one stored wake-up; the
// scan status stays idle.
TEST_P(ScanControl, AcknowledgesAndStoresOneWakeUp) {
  TestServer server;
  HttpClient client(server.port());
  for (int i = 0; i < 10; ++i) {
    const auto res = client.get(GetParam().path);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, GetParam().answer);
  }
  // HEAD is answered like GET, while POST gets 405.
  EXPECT_EQ(client.request("HEAD", GetParam().path).status, 200);
  EXPECT_EQ(client.request("POST", GetParam().path).status, 405);
  EXPECT_NE(client.get("/api/health").body.find(R"("scan":{"status":"idle","updated_at":null})"),
            std::string::npos);

  // The member pointer is applied to the running server's state.
  auto& notification = *(server.state().*GetParam().notification);
  int woken = 0;
  // Ten requests left a single stored wake-up: the first wait consumes it, and the second finds
  // none and does not run its callback.
  notification.wait([&] { ++woken; });
  EXPECT_EQ(woken, 1);
  notification.wait([&] { ++woken; });
  EXPECT_EQ(woken, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ScanControl,
    testing::Values(TriggerCase{"/api/scan-trigger", R"({"message":"Scan triggered","ok":true})",
                                &routes::AppState::scan_trigger},
                    TriggerCase{"/api/scan-stop", R"({"message":"Scan stop requested","ok":true})",
                                &routes::AppState::stop_trigger}),
    [](const auto& param) { return param.index == 0 ? "Trigger" : "Stop"; });

}  // namespace
