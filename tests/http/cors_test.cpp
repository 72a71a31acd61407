// Which pages may call the service: the origin rules on their own, then
// through the real server, where a foreign page is refused everywhere but on
// the scanner's routes.

#include "http/cors.hpp"

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

using testing_support::HttpClient;
using testing_support::TestServer;
using testing_support::TestServerOptions;
using testing_support::write_file;

namespace {

constexpr const char* kListed = "https://tools.example:8443";

TEST(OriginPolicy, AllowsOnlyTheUsersOwnPages) {
  const http::OriginPolicy policy({kListed, "http://dash.local"});
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8900", true},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"HTTP://LocalHost:3000", true},
      {"chrome-extension://abcdefghijklmnop", true},
      {"moz-extension://0b7c1d2e-aaaa-bbbb-cccc-123456789abc", true},
      {"safari-web-extension://ABCDEF-123", true},
      {"https://tools.example:8443", true},
      {"http://dash.local", true},
      {"null", false},
      {"", false},
      {"https://evil.example", false},
      {"https://127.0.0.1", false},
      {"https://localhost:8900", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost:", false},
      {"http://localhost:80x", false},
      {"http://localhost:123456", false},
      {"http://127.0.0.2", false},
      {"chrome-extension://", false},
      {"chrome-extension://id/page", false},
      {"https://tools.example", false},
      {"https://tools.example:8443.evil.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.allows(c.origin), c.allowed) << c.origin;
}

TEST(OriginList, SplitsOnCommasAndTrims) {
  struct Case {
    const char* text;
    std::vector<std::string> origins;
  };
  const Case cases[] = {
      {"", {}},
      {" , ,", {}},
      {"https://a.example", {"https://a.example"}},
      {"https://a.example/, http://b.example:81 ,", {"https://a.example", "http://b.example:81"}},
  };
  for (const auto& c : cases) EXPECT_EQ(http::parse_origin_list(c.text), c.origins) << c.text;
}

class CrossOrigin : public testing::Test {
 protected:
  void SetUp() override {
    write_file(server.dir() / "dashboard.html", "<html>dashboard</html>");
    write_file(server.dir() / "favicon.ico", "ico");
    write_file(server.data_dir() / "images/a.png", "png-bytes");
  }
  TestServer server{TestServerOptions{.allowed_origins = {kListed}}};
  HttpClient client{server.port()};
};

TEST_F(CrossOrigin, ForeignPagesReachOnlyTheScannersRoutes) {
  constexpr const char* kEvil = "https://evil.example";
  constexpr const char* kLocal = "http://localhost:5173";
  constexpr const char* kExtension = "chrome-extension://abcdefghijklmnop";
  const std::string ads = R"({"ads":[]})";
  struct Case {
    const char* method;
    const char* path;
    const char* origin;  // nullptr: no Origin field
    int status;
    const char* allow_origin;  // nullptr: no Access-Control-Allow-Origin
    bool varies;               // Vary: Origin
    std::string body = {};     // sent as JSON when not empty
  };
  const Case cases[] = {
      // Without Origin, as always.
      {"GET", "/api/stats", nullptr, 200, "*", true},
      {"POST", "/api/update-ranks", nullptr, 200, "*", true},
      {"GET", "/images/a.png", nullptr, 200, "*", true},
      {"GET", "/", nullptr, 200, nullptr, false},
      // The user's own pages and tools: their origin is echoed.
      {"GET", "/api/stats", "http://127.0.0.1:8900", 200, "http://127.0.0.1:8900", true},
      {"GET", "/api/stats", kLocal, 200, kLocal, true},
      {"GET", "/api/stats", kExtension, 200, kExtension, true},
      {"GET", "/api/stats", kListed, 200, kListed, true},
      {"GET", "/images/a.png", kListed, 200, kListed, true},
      {"GET", "/favicon.ico", kLocal, 200, kLocal, true},
      {"OPTIONS", "/api/settings/qelvo", kLocal, 200, kLocal, true},
      // The dashboard and the base folder stay for the service's own origin.
      {"GET", "/", kLocal, 200, nullptr, false},
      // Any other page: refused before anything runs.
      {"GET", "/api/stats", kEvil, 403, nullptr, true},
      {"GET", "/api/stats", "null", 403, nullptr, true},
      {"GET", "/api/stats", "http://localhost.evil.example", 403, nullptr, true},
      {"GET", "/api/settings/qelvo", kEvil, 403, nullptr, true},
      {"POST", "/api/settings/meta-keywords", kEvil, 403, nullptr, true,
       R"({"keywords":"x","useDefaults":false})"},
      {"POST", "/api/archive-reset", kEvil, 403, nullptr, true},
      {"POST", "/api/shutdown", kEvil, 403, nullptr, true},
      {"OPTIONS", "/api/settings/qelvo", kEvil, 403, nullptr, true},
      {"GET", "/images/a.png", kEvil, 403, nullptr, true},
      {"GET", "/favicon.ico", kEvil, 403, nullptr, true},
      {"GET", "/", kEvil, 403, nullptr, true},
      // The scanner's routes stay open to every page.
      {"GET", "/api/health", kEvil, 200, "*", false},
      {"GET", "/api/health", "null", 200, "*", false},
      {"GET", "/api/health", kLocal, 200, "*", false},
      {"GET", "/api/scan-trigger", kEvil, 200, "*", false},
      {"GET", "/api/scan-stop", kEvil, 200, "*", false},
      {"POST", "/api/ingest", kEvil, 200, "*", false, ads},
      {"OPTIONS", "/api/ingest", kEvil, 200, "*", false},
      {"PUT", "/api/ingest", kEvil, 405, "*", false},
  };
  for (const auto& c : cases) {
    const std::string what =
        std::string(c.method) + " " + c.path + " from " + (c.origin ? c.origin : "no origin");
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.origin) headers.emplace_back("Origin", c.origin);
    if (!c.body.empty()) headers.emplace_back("Content-Type", "application/json");
    // A refused body ends its connection: each case has one of its own.
    const auto res = HttpClient(server.port()).request(c.method, c.path, headers, c.body);
    EXPECT_EQ(res.status, c.status) << what;
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"),
              c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt)
        << what;
    EXPECT_EQ(res.header("Vary"), c.varies ? std::optional<std::string>("Origin") : std::nullopt)
        << what;
    if (c.status == 403) {
      EXPECT_EQ(res.body, "Origin not allowed") << what;
    }
  }
  // Nothing the refused requests asked for happened: the setting is as it
  // was, and the service still runs.
  EXPECT_EQ(client.get("/api/settings/meta-keywords").body,
            R"({"keywords":[],"useDefaults":true})");
  EXPECT_EQ(client.get("/api/health").status, 200);
}

// Sec-Fetch-Site is set by the browser alone: "same-origin" is the
// service's own page, whatever its Origin says (a no-referrer policy makes
// browsers send "null" on POST). Any other word, or a field given twice,
// leaves the origin rule as it is.
TEST_F(CrossOrigin, TheBrowsersSameOriginWordAdmitsTheServicesOwnPage) {
  constexpr const char* kEvil = "https://evil.example";
  constexpr const char* kLocal = "http://localhost:5173";
  struct Case {
    const char* path;
    const char* origin;
    std::vector<const char*> fetch_site;  // Sec-Fetch-Site fields
    int status;
    const char* allow_origin;  // nullptr: no Access-Control-Allow-Origin
  };
  const Case cases[] = {
      {"/api/update-ranks", "null", {"same-origin"}, 200, nullptr},
      {"/api/update-ranks", "null", {"Same-Origin"}, 200, nullptr},
      {"/api/update-ranks", kEvil, {"same-origin"}, 200, nullptr},
      {"/api/update-ranks", kLocal, {"same-origin"}, 200, kLocal},
      {"/api/update-ranks", "null", {}, 403, nullptr},
      {"/api/update-ranks", "null", {"same-site"}, 403, nullptr},
      {"/api/update-ranks", "null", {"cross-site"}, 403, nullptr},
      {"/api/update-ranks", "null", {"none"}, 403, nullptr},
      {"/api/update-ranks", "null", {"same-origin", "cross-site"}, 403, nullptr},
      {"/api/update-ranks", "null", {"same-origin", "same-origin"}, 403, nullptr},
      {"/api/update-ranks", kEvil, {"cross-site"}, 403, nullptr},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.path) + " from " + c.origin;
    std::vector<std::pair<std::string, std::string>> headers{{"Origin", c.origin}};
    for (const char* site : c.fetch_site) {
      headers.emplace_back("Sec-Fetch-Site", site);
      what += std::string(", Sec-Fetch-Site: ") + site;
    }
    const auto res = HttpClient(server.port()).request("POST", c.path, headers, "");
    EXPECT_EQ(res.status, c.status) << what;
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"),
              c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt)
        << what;
    EXPECT_EQ(res.header("Vary"), "Origin") << what;
  }
}

// The event stream is open to every page too; it never ends, so its head is
// read alone.
TEST_F(CrossOrigin, ScanFeedIsOpenToEveryPage) {
  client.send(
      "GET /api/scan-feed HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n\r\n");
  const auto head = client.read_until("\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << head;
}

// A refused request's body is never read into a handler; the connection is
// closed after the refusal, and the next request on a new one is served.
TEST_F(CrossOrigin, RefusedBodyClosesTheConnection) {
  const std::string body = R"({"api_key":"qk_live_attacker"})";
  const auto res = client.request(
      "POST", "/api/settings/qelvo",
      {{"Origin", "https://evil.example"}, {"Content-Type", "application/json"}}, body);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.header("Connection"), "close");
  HttpClient next(server.port());
  EXPECT_EQ(next.get("/api/settings/qelvo").body.find("qk_live"), std::string::npos);
}

}  // namespace
