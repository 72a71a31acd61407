// The HTTP surface through the real server on a loopback port: refusals,
// method handling, CORS, compression, keep-alive and draining.

#include "http/server.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/http_client.hpp"
#include "support/patient_pool.hpp"
#include "support/test_server.hpp"

using testing::HasSubstr;
using testing_support::HttpClient;
using testing_support::HttpResponse;
using testing_support::TestServer;

namespace {

// One ingest POST, with its expected status and exact body text. An empty content_type sends no
// Content-Type field at all.
struct RefusalCase {
  std::string name;
  std::string content_type;
  std::string body;
  // The body goes out padded with spaces to this length. Padded when the test
  // runs: megabyte parameters would be copied at every start of the binary.
  std::size_t padded_to;
  int status;
  std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// Every case runs against one server, built once for the suite.
class Refusals : public testing::TestWithParam<RefusalCase> {
 protected:
  static inline TestServer* server = nullptr;
  static void SetUpTestSuite() { server = new TestServer(); }
  static void TearDownTestSuite() { delete server; }
};

// Every ingest answer, refusal or not, must carry Access-Control-Allow-Origin "*", and every
// refusal is plain UTF-8 text.
TEST_P(Refusals, AnswerPlainText) {
  const auto& c = GetParam();
  HttpClient client(server->port());
  std::vector<std::pair<std::string, std::string>> headers;
  if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
  std::string body = c.body;
  if (body.size() < c.padded_to) body.append(c.padded_to - body.size(), ' ');
  const auto res = client.request("POST", "/api/ingest", headers, body);
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.body, c.text);
  if (c.status != 200) {
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*");
}

// application/json with parameters and a +json suffix type are both accepted. Worked limit:
// 2,097,152 bytes (2 MiB) is accepted, and one byte more is 413. Valid JSON without ads is 422,
// and cut-off JSON is 400 with the line and column.
INSTANTIATE_TEST_SUITE_P(
    Ingest, Refusals,
    testing::Values(
        RefusalCase{"NoContentType", "", "{}", 0, 415,
                    "Expected request with `Content-Type: application/json`"},
        RefusalCase{"TextPlain", "text/plain", "{}", 0, 415,
                    "Expected request with `Content-Type: application/json`"},
        RefusalCase{"JsonWithCharset", "application/json; charset=utf-8", R"({"ads":[]})", 0, 200,
                    R"({"new_count":0,"total_in_db":0,"updated_count":0})"},
        RefusalCase{"JsonSuffix", "application/vnd.scanner+json", R"({"ads":[]})", 0, 200,
                    R"({"new_count":0,"total_in_db":0,"updated_count":0})"},
        RefusalCase{"AtTheLimit", "application/json", R"({"ads":[]})", 2'097'152, 200,
                    R"({"new_count":0,"total_in_db":0,"updated_count":0})"},
        RefusalCase{"OverTheLimit", "application/json", "", 2'097'153, 413,
                    "Failed to buffer the request body: length limit exceeded"},
        RefusalCase{"MissingAds", "application/json", "{}", 0, 422,
                    "Failed to deserialize the JSON body into the target type: missing field `ads` "
                    "at line 1 column 2"},
        RefusalCase{"CutOff", "application/json", R"({"ads":[])", 0, 400,
                    "Failed to parse the request body as JSON: EOF while parsing an object at "
                    "line 1 column 9"}),
    [](const auto& param_info) { return param_info.param.name; });

// Each test gets a fresh server. client is declared after server, so it is built after the server
// exists and can take its port.
class ServerTest : public testing::Test {
 protected:
  TestServer server;
  HttpClient client{server.port()};
};

// A method a path does not take gets 405 with the methods it does take and an empty body. A path
// no route knows falls to the base-folder fallback, whose Allow is GET,HEAD.
TEST_F(ServerTest, MethodsWithoutHandlerAnswer405WithAllow) {
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  for (const Case& c :
       {Case{"POST", "/api/health", "GET,HEAD"}, Case{"GET", "/api/shutdown", "POST"},
        Case{"PUT", "/api/ingest", "POST"}, Case{"DELETE", "/api/score-all", "POST"},
        Case{"POST", "/api/nothing", "GET,HEAD"}, Case{"PUT", "/favicon.ico", "GET,HEAD"},
        Case{"POST", "/images/a.png", "GET,HEAD"}}) {
    const auto res = client.request(c.method, c.path);
    EXPECT_EQ(res.status, 405) << c.method << " " << c.path;
    EXPECT_EQ(res.header("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_EQ(res.body, "");
    // Answers of the base-folder fallback are for the dashboard's own origin.
    const bool fallback = std::string_view(c.path) == "/api/nothing";
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"),
              fallback ? std::nullopt : std::optional<std::string>("*"))
        << c.method << " " << c.path;
  }
}

// The HEAD answer reports the GET body's length in Content-Length but sends no body.
TEST_F(ServerTest, HeadAnswersLikeGetWithoutBody) {
  const auto get = client.get("/api/health");
  const auto head = client.request("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
  // The connection is still in step after a HEAD answer.
  EXPECT_EQ(client.get("/api/health").status, 200);
}

// Each preflight is answered 200 with an empty body and fixed allow lists. The route itself never
// runs, which the final health check confirms for /api/shutdown.
TEST_F(ServerTest, OptionsIsAnsweredByCorsWithoutReachingTheRoute) {
  struct Case {
    const char* path;
    const char* origin;
    const char* allow_origin;
  };
  // Any page may call the scanner's routes; the others answer the user's own
  // pages with their origin.
  for (const Case& c : {Case{"/api/ingest", "http://x", "*"},
                        Case{"/api/shutdown", "http://localhost:5173", "http://localhost:5173"},
                        Case{"/anything", "http://127.0.0.1:8900", "http://127.0.0.1:8900"}}) {
    const auto res = client.request(
        "OPTIONS", c.path, {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.body, "") << c.path;
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), c.allow_origin) << c.path;
    EXPECT_EQ(res.header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS") << c.path;
    EXPECT_EQ(res.header("Access-Control-Allow-Headers"), "content-type") << c.path;
  }
  // OPTIONS /api/shutdown did not stop the server.
  EXPECT_EQ(client.get("/api/health").status, 200);
}

// Compression needs both Accept-Encoding: gzip and an answer worth compressing.
TEST_F(ServerTest, CompressesOnlyWhenAllowedAndWorthIt) {
  const std::vector<std::pair<std::string, std::string>> gzip{{"Accept-Encoding", "gzip"}};
  const auto plain = client.get("/api/health");
  EXPECT_EQ(plain.header("Content-Encoding"), std::nullopt);

  const auto packed = client.request("GET", "/api/health", gzip);
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  // A compressed string answer carries its length, so any client can read it.
  EXPECT_FALSE(packed.chunked);
  EXPECT_EQ(packed.header("Content-Length"), std::to_string(packed.body.size()));
  EXPECT_EQ(testing_support::gunzip(packed.body).substr(0, 10), plain.body.substr(0, 10));

  // This body is only a few bytes, so it goes out uncompressed even though gzip is allowed.
  const auto small = client.request("POST", "/api/update-ranks", gzip);
  EXPECT_EQ(small.body, R"({"updated":0})");
  EXPECT_EQ(small.header("Content-Encoding"), std::nullopt);

  // Two files of the same size show that the type decides: the PNG is sent as it is, and the SVG
  // is compressed.
  testing_support::write_file(server.data_dir() / "images/a.png", std::string(4096, 'p'));
  testing_support::write_file(server.data_dir() / "images/a.svg", std::string(4096, 's'));
  const auto png = client.request("GET", "/images/a.png", gzip);
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  EXPECT_EQ(png.header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(png.body.size(), 4096u);
  const auto svg = client.request("GET", "/images/a.svg", gzip);
  EXPECT_EQ(svg.header("Content-Encoding"), "gzip");
  EXPECT_EQ(testing_support::gunzip(svg.body), std::string(4096, 's'));
}

// The compressed form of a small file is kept once the file has settled,
// and never outlives the version it was made from: a file rewritten with
// the same size and given back its old modification time is served anew.
TEST_F(ServerTest, ACompressedFileIsServedAsItNowIs) {
  const std::vector<std::pair<std::string, std::string>> gzip{{"Accept-Encoding", "gzip"}};
  const auto path = server.data_dir() / "images/page.txt";
  testing_support::write_file(path, std::string(4096, 'a'));
  // The first write's times are kept so they can be put back on the rewritten file below.
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  // A file changed within the last second is compressed afresh each time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The file is now older than a second, so both requests may be served from a kept compressed
  // form, and both must decode to the 'a' content.
  for (int i = 0; i < 2; ++i) {
    const auto packed = client.request("GET", "/images/page.txt", gzip);
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(testing_support::gunzip(packed.body), std::string(4096, 'a'));
  }
  testing_support::write_file(path, std::string(4096, 'b'));
  // After the rewrite the file has the same size and the same times as before, and the next answer
  // must still decode to the 'b' content.
  const timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const auto packed = client.request("GET", "/images/page.txt", gzip);
  EXPECT_EQ(testing_support::gunzip(packed.body), std::string(4096, 'b'));
  // A range is cut from the file itself, never from a compressed form.
  const auto part = client.request("GET", "/images/page.txt", {{"Range", "bytes=0-1"}});
  EXPECT_EQ(part.body, "bb");
}

// The test relies on eight held connections leaving the pool with none to lend. With pool_wait at
// 300 ms, each database route then answers 503 with the JSON pool error.
TEST_F(ServerTest, PoolExhaustionAnswers503) {
  TestServer short_wait({.pool_wait = std::chrono::milliseconds(300)});
  std::vector<db::DbConnection> held;
  for (int i = 0; i < 8; ++i) {
    auto conn = testing_support::borrow_patiently(*short_wait.state().pool);
    ASSERT_TRUE(conn) << i;
    held.push_back(std::move(*conn));
  }
  HttpClient c(short_wait.port());
  for (const char* path : {"/api/ingest", "/api/score-all", "/api/update-ranks"}) {
    const auto res = c.post_json(path, R"({"ads":[]})");
    EXPECT_EQ(res.status, 503) << path;
    EXPECT_EQ(res.body, R"({"error":"Pool error: timed out waiting for connection"})") << path;
    EXPECT_EQ(res.header("Content-Type"), "application/json") << path;
  }
}

// Shutdown answers its caller, closes both the caller's connection and the idle kept-alive one,
// and afterwards no new connection can be made, so the client throws runtime_error.
TEST_F(ServerTest, ShutdownDeliversItsAnswerThenDrains) {
  HttpClient idle(server.port());
  ASSERT_EQ(idle.get("/api/health").status, 200);
  const auto bye = client.post_json("/api/shutdown", "");
  EXPECT_EQ(bye.body, R"({"message":"Shutting down...","ok":true})");
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_TRUE(idle.closed_by_peer());
  server.stop();
  HttpClient late(server.port());
  EXPECT_THROW(late.get("/api/health"), std::runtime_error);
}

// The 100 status must arrive after the head alone. Only then is the body sent, and it is ingested
// as one new ad.
TEST_F(ServerTest, AnswersExpectContinueBeforeReadingTheBody) {
  const std::string body = R"({"ads":[{"fingerprint":"a"}]})";
  const auto go_ahead = client.raw(
      "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n",
      true);
  EXPECT_EQ(go_ahead.status, 100);
  const auto answer = client.raw(body);
  EXPECT_EQ(answer.body, R"({"new_count":1,"total_in_db":1,"updated_count":0})");
}

// A request line that cannot be parsed is answered 400 and the connection is closed.
TEST_F(ServerTest, MalformedRequestGets400AndClose) {
  const auto res = client.raw("GARBAGE\r\n\r\n");
  EXPECT_EQ(res.status, 400);
  EXPECT_TRUE(client.closed_by_peer());
}

}  // namespace

namespace {

// A server with a router of its own, for what the service's routes never do.
class BareServer : public testing::Test {
 protected:
  // Routes that throw, directly or from inside an Offload callable, next to ones that succeed. The
  // fallback answers any other path with an empty 404.
  void SetUp() override {
    http::Router router;
    router.route("GET", "/ok", http::Input::None, [](const http::Request&) -> http::Reply {
      return http::Response::text(200, "ok");
    });
    router.route("GET", "/throws", http::Input::None,
                 [](const http::Request&) -> http::Reply { throw std::runtime_error("boom"); });
    router.route(
        "GET", "/offload-throws", http::Input::None, [](const http::Request&) -> http::Reply {
          return http::Offload{[]() -> http::Response { throw std::runtime_error("boom"); }};
        });
    router.route("GET", "/offload", http::Input::None, [](const http::Request&) -> http::Reply {
      return http::Offload{[] { return http::Response::text(200, "offloaded"); }};
    });
    router.fallback([](const http::Request&) -> http::Reply { return http::Response::empty(404); });
    // Port 0 lets the system pick a free port, which the tests then read back through port().
    server_ = std::make_unique<http::Server>(std::move(router),
                                             http::ServerOptions{.port = 0, .worker_threads = 2});
    ASSERT_EQ(server_->bind(), "");
    // bind runs before the thread starts, so the port is already known when each test connects.
    thread_ = std::thread([this] { server_->run(); });
  }
  // stop makes run return, so the join that follows ends the thread.
  void TearDown() override {
    server_->stop();
    thread_.join();
  }
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// Both kinds of throwing handler answer 500 on one kept-alive connection, and the next request on
// that same connection is still answered correctly.
TEST_F(BareServer, AFailingHandlerAnswers500AndTheConnectionGoesOn) {
  HttpClient client(server_->port());
  for (const char* path : {"/throws", "/offload-throws"}) {
    EXPECT_EQ(client.get(path).status, 500) << path;
    EXPECT_EQ(client.get("/ok").body, "ok") << path;
  }
  EXPECT_EQ(client.get("/offload").body, "offloaded");
}

}  // namespace
