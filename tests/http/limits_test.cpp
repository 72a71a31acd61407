// What a client that talks badly costs the server: framing and Host rules,
// time-outs, connection and body-memory bounds, refusals that reach clients
// which send their whole body first, and HTTP/1.0 answers.

#include "http/server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// One raw request exactly as it goes on the wire, with the status the server must answer; the name
// is what PrintTo prints and what the suite's name generator turns into the case name.
struct HeadCase {
  const char* name;
  std::string request;
  int status;
};

// gtest finds this overload by argument-dependent lookup, so a failing case is reported by its
// name instead of by a dump of its raw request bytes.
void PrintTo(const HeadCase& c, std::ostream* os) {
  *os << c.name;
}

// One TestServer serves every case of the suite: it is built in SetUpTestSuite and deleted in
// TearDownTestSuite, so a case that stopped the server would also fail every case that runs after
// it.
class HeadRules : public testing::TestWithParam<HeadCase> {
 protected:
  static inline TestServer* server = nullptr;
  static void SetUpTestSuite() { server = new TestServer(); }
  static void TearDownTestSuite() { delete server; }
};

// A refusal (any status of 400 or more) must also end the connection, because once the framing is
// rejected the bytes after the head could otherwise be read as a next request.
TEST_P(HeadRules, AreEnforcedBeforeAnyRoute) {
  const auto& c = GetParam();
  HttpClient client(server->port());
  const auto res = client.raw(c.request);
  EXPECT_EQ(res.status, c.status);
  if (c.status >= 400) {
    EXPECT_TRUE(client.closed_by_peer());
  }
  // Nothing hidden in a body was served as a request of its own.
  EXPECT_EQ(HttpClient(server->port()).get("/api/health").status, 200);
}

// A complete POST /api/shutdown with an empty body, placed after heads whose framing is refused.
// Had it been served as a request of its own, the shared server would stop and the health check at
// the end of AreEnforcedBeforeAnyRoute would fail.
const std::string kSmuggled =
    "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Raw, HeadRules,
    testing::Values(
        HeadCase{"IdentityCoding",
                 "POST /api/update-ranks HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                 "identity\r\n\r\n" +
                     kSmuggled,
                 400},
        HeadCase{"GzipAlone",
                 "POST /api/update-ranks HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                 "gzip\r\n\r\n" +
                     kSmuggled,
                 400},
        HeadCase{"ChunkedNotLast",
                 "POST /api/update-ranks HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                 "chunked, identity\r\n\r\n" +
                     kSmuggled,
                 400},
        HeadCase{"GzipThenChunked",
                 "POST /api/update-ranks HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, "
                 "chunked\r\n\r\n0\r\n\r\n",
                 501},
        HeadCase{"LengthAndChunked",
                 "POST /api/update-ranks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                 "5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                 400},
        HeadCase{"NoHost", "GET /api/health HTTP/1.1\r\n\r\n", 400},
        HeadCase{"TwoHosts",
                 "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: localhost\r\n\r\n", 400},
        HeadCase{"RebindingHost", "GET /api/health HTTP/1.1\r\nHost: attacker.example\r\n\r\n",
                 403},
        HeadCase{"RebindingHostWithPort",
                 "GET /dashboard.html HTTP/1.1\r\nHost: attacker.example:8900\r\n\r\n", 403},
        HeadCase{"LocalhostWithPort", "GET /api/health HTTP/1.1\r\nHost: LocalHost:8900\r\n\r\n",
                 200},
        HeadCase{"Http10WithoutHost", "GET /api/health HTTP/1.0\r\n\r\n", 200},
        HeadCase{"AbsoluteForm",
                 "GET http://127.0.0.1:8900/api/health HTTP/1.1\r\nHost: "
                 "127.0.0.1\r\n\r\n",
                 200},
        HeadCase{"AbsoluteFormForeignAuthority",
                 "GET http://evil.example/api/health HTTP/1.1\r\nHost: 127.0.0.1:8900\r\n\r\n",
                 403},
        HeadCase{"AbsoluteFormForeignAuthorityWithPort",
                 "GET http://evil.example:8900/api/health HTTP/1.1\r\nHost: "
                 "127.0.0.1:8900\r\n\r\n",
                 403},
        HeadCase{"AbsoluteFormEmptyAuthority",
                 "GET http:///api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        HeadCase{"AbsoluteFormWithUserInfo",
                 "GET http://me@127.0.0.1/api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        HeadCase{"AbsoluteFormLocalhost",
                 "GET http://localhost:8900/api/health HTTP/1.1\r\nHost: localhost:8900\r\n\r\n",
                 200},
        HeadCase{"HostPortOutOfRange", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n",
                 400},
        HeadCase{"HostPortNotANumber", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8o\r\n\r\n",
                 400},
        HeadCase{"HostHighestPort", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:65535\r\n\r\n",
                 200},
        HeadCase{"UnknownExpectation",
                 "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 200-ok\r\n\r\n", 417},
        HeadCase{"ContinueExpectationWithoutBody",
                 "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-Continue\r\n\r\n",
                 200},
        HeadCase{"MalformedChunkedBodyOnARouteWithoutBody",
                 "POST /api/update-ranks HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                 "chunked\r\n\r\nzz\r\n\r\n",
                 400}),
    [](const testing::TestParamInfo<HeadCase>& param) { return std::string(param.param.name); });

// Every time-out is set to 300 ms, so the tests that wait for one finish within a second or so.
// All other fields keep the values of a default ServerLimits.
http::ServerLimits short_limits() {
  http::ServerLimits limits;
  limits.idle_timeout = 300ms;
  limits.header_timeout = 300ms;
  limits.body_timeout = 300ms;
  limits.write_timeout = 300ms;
  return limits;
}

// There are four ways to stall, each ended by its own time-out. silent opens the connection and
// sends nothing. idle finishes one request and then holds the kept-alive connection. half_header
// stops before the blank line. half_body sends 7 of its 100 declared bytes. Each must be closed
// within the 5000 ms wait, far longer than the 300 ms limits.
TEST(Limits, ClientsThatStallAreCutOff) {
  TestServer server({.limits = short_limits()});
  HttpClient silent(server.port());
  silent.send("");
  HttpClient idle(server.port());
  EXPECT_EQ(idle.get("/api/health").status, 200);
  HttpClient half_header(server.port());
  half_header.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  HttpClient half_body(server.port());
  half_body.send(
      "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{\"ads\":");
  for (auto* client : {&silent, &idle, &half_header, &half_body}) {
    EXPECT_TRUE(client->closed_by_peer(5000));
  }
}

TEST(Limits, HeaderMustArriveInTimeEvenWhenItTrickles) {
  TestServer server({.limits = short_limits()});
  HttpClient slow(server.port());
  bool closed = false;
  // One byte every 100 ms keeps every read alive but not the header.
  for (int i = 0; i < 30 && !closed; ++i) {
    slow.send("X");
    closed = slow.closed_by_peer(100);
  }
  EXPECT_TRUE(closed);
}

// A 64 MiB answer that is never read cannot fit in the socket buffers, so the server's write
// cannot finish. The test ends only if the 300 ms write_timeout frees the drain; SUCCEED just
// marks that point as reached.
TEST(Limits, AReaderThatStopsReadingDoesNotHoldTheDrain) {
  TestServer server({.limits = short_limits()});
  testing_support::write_file(server.dir() / "big.bin", std::string(64 << 20, 'x'));
  HttpClient stalled(server.port());
  stalled.send("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The pause lets the server start the answer and fill the buffers before stop() has to drain.
  std::this_thread::sleep_for(100ms);
  server.stop();  // returns once the stalled write has been cut off
  SUCCEED();
}

// All the bytes of one answer, read `piece` bytes at a time with a pause
// after each. The receive buffer is kept to a few pieces (a window well
// above one segment, so that the sender never waits on its persist timer),
// so that the server's writes wait on the reads.
std::string read_slowly(std::uint16_t port, const std::string& request, std::size_t piece,
                        std::chrono::milliseconds pause) {
  // Returns everything the server sends until the connection closes, because the loop ends when
  // recv returns 0, or on an error. The request therefore has to end the connection, as the
  // HTTP/1.0 and Connection: close requests here do.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The buffer is set before connect, since TCP agrees the window scale during the handshake. With
  // the 64 KiB pieces of the slow-reader tests this asks for 256 KiB.
  const int buffer = static_cast<int>(4 * piece);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string received;
  std::string chunk(piece, '\0');
  // Each round takes at most one piece and then sleeps, which holds the reader to about one piece
  // per pause, for example 64 KiB every 40 ms.
  for (ssize_t got; (got = ::recv(fd, chunk.data(), chunk.size(), 0)) > 0;) {
    received.append(chunk.data(), static_cast<std::size_t>(got));
    std::this_thread::sleep_for(pause);
  }
  ::close(fd);
  return received;
}

struct SlowReadCase {
  const char* name;
  std::string target;
  std::string headers;
};

void PrintTo(const SlowReadCase& c, std::ostream* os) {
  *os << c.name;
}

class SlowReaders : public testing::TestWithParam<SlowReadCase> {};

// A client that keeps reading, however slowly, is never cut off: the write
// time-out counts from the last byte the client took, for every kind of
// answer.
TEST_P(SlowReaders, AreServedWholeWhileTheyKeepReading) {
  // Worked timing: 12,000,000 bytes at 65,536 every 40 ms is about 183 reads, or some 7.3 s. A
  // write time-out counted from the start of the answer would cut it off at 3 s.
  const auto& c = GetParam();
  // Longer than a busy machine (or the sender's persist timer) stalls a
  // steady reader, short next to the 7 s the whole answer takes to read.
  auto limits = short_limits();
  limits.write_timeout = 3s;
  TestServer server({.limits = limits});
  {
    // SQLite's printf with a precision on %c repeats the character, here 12,000,000 times, so the
    // row's raw_data is 12 MB without being built in C++.
    auto conn = server.state().pool->get();
    // One ad of 12 MB, a list sent whole (a list always holds its first ad),
    // far larger than the sockets' buffers; and a file of that size.
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO ads (fingerprint, headline, raw_data, total_score, first_seen) VALUES "
        "('f1', 'headline', printf('%.*c', 12000000, 'x'), 1, datetime('now'))"));
  }
  // A file of the same size serves the File and CompressedFile cases.
  testing_support::write_file(server.dir() / "big.bin", std::string(12000000, 'x'));
  HttpClient fast(server.port());
  std::vector<std::pair<std::string, std::string>> fields;
  // Any non-empty headers text makes the fast request ask for gzip too, so the reference answer is
  // encoded the same way as the slow one.
  if (!c.headers.empty()) fields.emplace_back("Accept-Encoding", "gzip");
  // The answer read at full speed is the reference that the slow read must match byte for byte.
  const auto expected = fast.request("GET", c.target, fields);
  ASSERT_EQ(expected.status, 200);

  const std::string raw = read_slowly(
      server.port(), "GET " + c.target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n",
      64 * 1024, 40ms);
  // The rest of the stream after the first blank line is compared as it stands. That relies on the
  // HTTP/1.0 answer carrying no chunk framing.
  const auto split = raw.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_THAT(raw.substr(0, split), HasSubstr(" 200 "));
  const std::string body = raw.substr(split + 4);
  EXPECT_EQ(body.size(), expected.body.size());
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing two 12 MB strings on a
  // mismatch; the size check above it reports the lengths.
  EXPECT_TRUE(body == expected.body);
}

// Two answers built from the database and one file, both plain and gzip-compressed.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfAnswer, SlowReaders,
    testing::Values(SlowReadCase{"AdList", "/api/ads", ""}, SlowReadCase{"NewAds", "/api/new", ""},
                    SlowReadCase{"File", "/big.bin", ""},
                    SlowReadCase{"CompressedFile", "/big.bin", "Accept-Encoding: gzip\r\n"}),
    [](const testing::TestParamInfo<SlowReadCase>& param) {
      return std::string(param.param.name);
    });

// Small files leave with their head in one write when the socket takes
// them whole. Many answers asked for at once, to a reader that takes them
// slowly, fill the socket's buffers, so that some are taken only in part and
// finished by other means: every body must still come whole and in order.
TEST(Limits, SmallFilesComeWholeToAReaderBehindOnManyAnswers) {
  TestServer server;
  std::string content(60000, '\0');
  // Deterministic letters come from a linear congruential step. A body landing in another's place,
  // or shifted within it, then fails the comparison, which a file of one repeated byte would not
  // show.
  std::uint32_t state = 12345;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  testing_support::write_file(server.dir() / "small.bin", content);
  constexpr int kAnswers = 120;
  std::string requests;
  for (int i = 1; i <= kAnswers; ++i) {
    requests += "GET /small.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // All 120 requests go out pipelined in one send. Only the last one carries Connection: close,
    // so the server closes after the 120th answer and read_slowly returns.
    requests += i == kAnswers ? "Connection: close\r\n\r\n" : "\r\n";
  }
  // 16 KiB reads every 1 ms through a 64 KiB receive buffer, against 120 × 60,000 = 7,200,000 body
  // bytes.
  const std::string raw = read_slowly(server.port(), requests, 16 * 1024, 1ms);
  std::size_t at = 0;
  int answers = 0;
  while (at < raw.size()) {
    const auto head_end = raw.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos);
    // The head is taken up to and including the CRLF of its last field, so "Content-Length:
    // 60000\r\n" still matches when that field comes last.
    const std::string head = raw.substr(at, head_end + 2 - at);
    ASSERT_THAT(head, HasSubstr(" 200 "));
    ASSERT_THAT(head, HasSubstr("Content-Length: 60000\r\n"));
    // The start position head_end + 4 never exceeds raw.size(), since the blank line was found
    // there. compare clamps the count to what is left, so a truncated final body fails instead of
    // throwing.
    EXPECT_TRUE(raw.compare(head_end + 4, content.size(), content) == 0) << "answer " << answers;
    // Every answer is taken to be its head plus exactly 60,000 bytes. Any extra bytes would be
    // parsed as a further head and fail the asserts.
    at = head_end + 4 + content.size();
    ++answers;
  }
  EXPECT_EQ(answers, kAnswers);
}

// Three hundred connections under the default limits, each stopped inside a header field, must not
// keep one more client from getting an answer.
TEST(Limits, StalledConnectionsLeaveRoomForOthers) {
  TestServer server;
  std::vector<std::unique_ptr<HttpClient>> stalled;
  for (int i = 0; i < 300; ++i) {
    stalled.push_back(std::make_unique<HttpClient>(server.port()));
    stalled.back()->send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half:");
  }
  HttpClient client(server.port());
  EXPECT_EQ(client.get("/api/health").status, 200);
}

TEST(Limits, ConnectionsOverTheCapWaitForRoom) {
  auto limits = short_limits();
  limits.max_connections = 4;
  TestServer server({.limits = limits});
  std::vector<std::unique_ptr<HttpClient>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<HttpClient>(server.port()));
    // Each of the 4 allowed connections sends a request line with no Host and no blank line, so
    // only the 300 ms header_timeout can free its place.
    stalled.back()->send("GET /api/health HTTP/1.1\r\n");
  }
  // Served once the header time-out has made room.
  HttpClient client(server.port());
  EXPECT_EQ(client.get("/api/health").status, 200);
}

// Ends after Content-Length with no blank line, so callers can add further fields before the
// closing "\r\n".
std::string ingest_head(std::size_t length) {
  return "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n";
}

// A JSON body of exactly length bytes: the 10-byte {"ads":[]} followed by spaces. Callers must
// pass at least 10.
std::string padded_ingest(std::size_t length) {
  return "{\"ads\":[]}" + std::string(length - 10, ' ');
}

// Worked budget: 1 << 20 is 1,048,576 bytes. The first body holds the 590,000 bytes it has
// received, which leaves 458,576, less than the second body's declared 600,000, so the second is
// refused.
TEST(Limits, BodiesInFlightShareABoundedBudget) {
  auto limits = http::ServerLimits{};
  limits.body_memory = 1 << 20;
  TestServer server({.limits = limits});
  // The first body holds the room of what it has received so far.
  HttpClient first(server.port());
  // Waiting for 100 Continue shows that the server has admitted the first body before any of its
  // bytes are sent.
  first.send(ingest_head(600000) + "Expect: 100-continue\r\n\r\n");
  ASSERT_THAT(first.read_until("\r\n\r\n"), HasSubstr("100 Continue"));
  const std::string body = padded_ingest(600000);
  first.send(body.substr(0, 590000));
  // Lets the server read what was sent before the second body comes.
  std::this_thread::sleep_for(100ms);
  HttpClient second(server.port());
  // The second client writes its whole body before reading, so the 503 must reach a client that
  // has not yet read anything.
  const auto refused = second.raw(ingest_head(600000) + "\r\n" + body);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Too many request bodies in flight, try again");
  EXPECT_TRUE(second.closed_by_peer());
  // The first body, once whole, is served.
  first.send(body.substr(590000));
  // Reading up to total_in_db waits for the ingest's JSON answer, which holds that key.
  EXPECT_THAT(first.read_until("total_in_db"), HasSubstr("200 OK"));
}

TEST(Limits, ABodyLargerThanTheWholeBudgetIsRefused) {
  auto limits = http::ServerLimits{};
  limits.body_memory = 1 << 20;
  TestServer server({.limits = limits});
  HttpClient client(server.port());
  const auto refused = client.raw(ingest_head(1500000) + "\r\n" + padded_ingest(1500000));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Too many request bodies in flight, try again");
}

// The budget counts received bytes, not declared lengths. Declared lengths would add up to 8 ×
// 600,000 = 4,800,000, over four times the 1,048,576 budget, yet the ninth upload must still
// succeed.
TEST(Limits, SilentUploadsLeaveTheBodyBudgetToOthers) {
  auto limits = http::ServerLimits{};
  limits.body_memory = 1 << 20;
  TestServer server({.limits = limits});
  // Each declares more than half the budget and sends one byte of it.
  std::vector<std::unique_ptr<HttpClient>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<HttpClient>(server.port()));
    silent.back()->send(ingest_head(600000) + "\r\n{");
  }
  HttpClient client(server.port());
  const auto res = client.post_json("/api/ingest", padded_ingest(600000));
  EXPECT_EQ(res.status, 200) << res.body;
}

// The three stalled bodies hold 900,000 of the 1,048,576 bytes, leaving less than the 600,000 a
// new body needs. body_timeout is 60 s, so only the 200 ms body_stall can release them in time.
TEST(Limits, BodiesThatStallLeaveTheBodyBudgetToBodiesThatFlow) {
  auto limits = http::ServerLimits{};
  limits.body_memory = 1 << 20;
  limits.body_timeout = 60s;
  limits.body_stall = 200ms;
  TestServer server({.limits = limits});
  // Each sends half of its body at once, then nothing.
  const std::string body = padded_ingest(600000);
  std::vector<std::unique_ptr<HttpClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<HttpClient>(server.port()));
    stalled.back()->send(ingest_head(600000) + "\r\n" + body.substr(0, 300000));
  }
  // Refused while the stalled bodies are young; served once they have
  // stalled long enough to be cut off.
  int status = 0;
  // Up to 100 tries 50 ms apart give about 5 s for body_stall to cut off enough of the stalled
  // bodies.
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    std::this_thread::sleep_for(50ms);
    status = HttpClient(server.port()).post_json("/api/ingest", body).status;
  }
  EXPECT_EQ(status, 200);
  // The ones cut off were told why.
  std::size_t cut = 0;
  for (auto& client : stalled) {
    // Each stalled client gets a 1000 ms wait, and at least one must have been sent the 503 before
    // its close.
    const auto answer = client->read_until("try again", 1000);
    if (answer.find("503 Service Unavailable") != std::string::npos) ++cut;
  }
  EXPECT_GE(cut, 1u);
}

// With body_timeout at 300 ms and up to 100 rounds of about 100 ms, the 600,000-byte body is
// nowhere near whole when the loop ends. closed can therefore only come from the server cutting
// the body off.
TEST(Limits, ABodyBelowTheMinimumRateIsCutOff) {
  auto limits = http::ServerLimits{};
  limits.body_timeout = 300ms;
  limits.body_min_rate = 1000;
  TestServer server({.limits = limits});
  HttpClient slow(server.port());
  slow.send(ingest_head(600000) + "\r\n");
  bool closed = false;
  // One byte every 100 ms keeps every read alive, but not the body.
  for (int i = 0; i < 100 && !closed; ++i) {
    slow.send(" ");
    closed = slow.closed_by_peer(100);
  }
  EXPECT_TRUE(closed);
}

// The lines of a chunked body are bounded, whatever route the body goes to.
const std::string kChunkedIngest =
    "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";
// update-ranks takes no body, so these cases show that chunk lines are still read and bounded on
// such a route.
const std::string kChunkedNoBodyRoute =
    "POST /api/update-ranks HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";

// Adds fields of about 1 KB each until at least total bytes. For 80,000 that is some 79 fields,
// each far below a line limit, so a 431 can only come from their sum.
std::string many_trailer_fields(std::size_t total) {
  std::string fields;
  for (int i = 0; fields.size() < total; ++i) {
    fields += "X-Field-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  }
  return fields;
}

// These run in the HeadRules suite, so each also checks the close after a refusal and that the
// shared server still answers. The 16384-byte lines mostly have no CRLF, so the refusal must come
// before the line ends. Oversized size and extension lines are 400, while oversized trailers are
// 431.
INSTANTIATE_TEST_SUITE_P(
    ChunkedFraming, HeadRules,
    testing::Values(
        HeadCase{"LongExtension", kChunkedIngest + "1;a=" + std::string(16384, 'a'), 400},
        HeadCase{"LongExtensionOnARouteWithoutBody",
                 kChunkedNoBodyRoute + "1;a=" + std::string(16384, 'a'), 400},
        HeadCase{
            "LongExtensionSentWhole",
            kChunkedIngest + "a;a=" + std::string(16384, 'a') + "\r\n{\"ads\":[]}\r\n0\r\n\r\n",
            400},
        HeadCase{"EndlessZeros", kChunkedIngest + std::string(16384, '0'), 400},
        HeadCase{"LongExtensionOfTheLastChunk",
                 kChunkedIngest + "0;a=" + std::string(16384, 'a') + "\r\n", 400},
        HeadCase{"LongTrailerField",
                 kChunkedIngest + "a\r\n{\"ads\":[]}\r\n0\r\nX-Long: " + std::string(16384, 't'),
                 431},
        HeadCase{"TrailerPastTheHeaderLimit",
                 kChunkedIngest + "a\r\n{\"ads\":[]}\r\n0\r\n" + many_trailer_fields(80000), 431},
        HeadCase{"ShortExtensionsAndTrailer",
                 kChunkedIngest + "a;name=value\r\n{\"ads\":[]}\r\n0;end\r\nX-Sum: 1\r\n\r\n",
                 200}),
    [](const testing::TestParamInfo<HeadCase>& param) { return std::string(param.param.name); });

// The same limits hold for lines sent whole in one write and for lines
// that arrive a few bytes at a time.
struct ChunkLimitCase {
  const char* name;
  std::string body;  // after the head
  int status;
};

void PrintTo(const ChunkLimitCase& c, std::ostream* os) {
  *os << c.name;
}

// Like HeadRules, one server is shared by both tests of every case.
class ChunkLimits : public testing::TestWithParam<ChunkLimitCase> {
 protected:
  static inline TestServer* server = nullptr;
  static void SetUpTestSuite() { server = new TestServer(); }
  static void TearDownTestSuite() { delete server; }
};

TEST_P(ChunkLimits, HoldWhenSentWhole) {
  const auto& c = GetParam();
  HttpClient client(server->port());
  EXPECT_EQ(client.raw(kChunkedIngest + c.body).status, c.status);
}

TEST_P(ChunkLimits, HoldWhenDribbled) {
  const auto& c = GetParam();
  HttpClient client(server->port());
  client.send(kChunkedIngest);
  constexpr std::size_t kPiece = 1000;
  for (std::size_t at = 0; at < c.body.size(); at += kPiece) {
    // send fails once the server has refused and closed, so the loop stops early. raw("") then
    // sends nothing and reads the answer that is already on its way.
    if (!client.send(c.body.substr(at, kPiece))) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(client.raw("").status, c.status);
}

// A chunk of size a, which is hex for 10, carrying the 10-byte {"ads":[]}.
const std::string kEmptyBatchChunk = "a\r\n{\"ads\":[]}\r\n";

// Each field is exactly each bytes before its CRLF. Names from 100 on are all 13 characters
// ("X-Field-1NN: "), so each must be at least 13.
std::string trailer_fields(int count, std::size_t each) {
  std::string fields;
  for (int i = 0; i < count; ++i) {
    const std::string name = "X-Field-" + std::to_string(100 + i) + ": ";
    fields += name + std::string(each - name.size(), 'v') + "\r\n";
  }
  return fields;
}

// Worked sizes: 59,999 zeros plus "a" is a 60,000-digit size line, which is refused, while 4,001
// digits pass. Each trailer field takes 4,002 bytes with its CRLF, so 15 fields (60,030 bytes)
// pass and 20 fields (80,040 bytes) are refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, ChunkLimits,
    testing::Values(
        ChunkLimitCase{"SizeLineOf60000Digits",
                       std::string(59999, '0') + kEmptyBatchChunk + "0\r\n\r\n", 400},
        ChunkLimitCase{"SizeLineWithinItsLimit",
                       std::string(4000, '0') + kEmptyBatchChunk + "0\r\n\r\n", 200},
        ChunkLimitCase{"TrailerFieldOf60000Bytes",
                       kEmptyBatchChunk + "0\r\n" + trailer_fields(1, 60000) + "\r\n", 431},
        ChunkLimitCase{"TrailerOf20FieldsOf4000Bytes",
                       kEmptyBatchChunk + "0\r\n" + trailer_fields(20, 4000) + "\r\n", 431},
        ChunkLimitCase{"TrailerOf15FieldsOf4000Bytes",
                       kEmptyBatchChunk + "0\r\n" + trailer_fields(15, 4000) + "\r\n", 200}),
    [](const testing::TestParamInfo<ChunkLimitCase>& param) {
      return std::string(param.param.name);
    });

// The loop sends at most 4,096 pieces of 64 KiB (256 MiB). Fewer than 1,024 pieces may be taken
// before the server's refusal makes send fail.
TEST(Limits, AnEndlessChunkLineIsCutOffAfterAFewKiB) {
  TestServer server;
  HttpClient client(server.port());
  client.send(kChunkedIngest + "1;a=");
  const std::string piece(64 * 1024, 'a');
  std::uint64_t sent = 0;
  while (sent < (256ull << 20) && client.send(piece)) sent += piece.size();
  // What the server still reads after its refusal, and the sockets' buffers.
  EXPECT_LT(sent, 64ull << 20);
}

// 3 << 20 is 3,145,728 bytes, over the 2,097,152-byte limit. The 415 case sends a 1 MiB body that
// is refused on its Content-Type alone, and the answer must still reach the client.
TEST(Limits, ARefusalReachesAClientThatSendsTheWholeBodyFirst) {
  TestServer server;
  HttpClient client(server.port());
  const auto res = client.request("POST", "/api/ingest", {{"Content-Type", "application/json"}},
                                  std::string(3 << 20, ' '));
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(res.body, "Failed to buffer the request body: length limit exceeded");
  HttpClient plain(server.port());
  const auto unsupported = plain.request("POST", "/api/ingest", {{"Content-Type", "text/plain"}},
                                         std::string(1 << 20, 'x'));
  EXPECT_EQ(unsupported.status, 415);
}

TEST(Limits, Http10AnswersAreNeverChunked) {
  TestServer server;
  std::string content;
  // About 20,000 short lines, so the compressed answer is streamed rather than sent in one piece.
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
  testing_support::write_file(server.dir() / "big.log", content);

  HttpClient client(server.port());
  // A compressed string answer on HTTP/1.0 must carry a Content-Length that matches its body.
  const auto health =
      client.raw("GET /api/health HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_EQ(health.header("Content-Encoding"), "gzip");
  EXPECT_FALSE(health.chunked);
  EXPECT_EQ(health.header("Content-Length"), std::to_string(health.body.size()));
  EXPECT_THAT(testing_support::gunzip(health.body), HasSubstr(R"("status":"ok")"));

  HttpClient file_client(server.port());
  file_client.send("GET /big.log HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n");
  // read_until stops at this marker, at close, or after 5000 ms. With no chunking, the end of the
  // compressed file is marked only by the server closing the connection.
  const std::string raw = file_client.read_until("\r\n\r\n" + std::string(1, '\0'), 5000);
  const auto split = raw.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string head = raw.substr(0, split);
  EXPECT_THAT(head, Not(HasSubstr("chunked")));
  EXPECT_THAT(head, HasSubstr("Connection: close"));
  // The whole stream after the head must decompress to the file, so nothing was cut short or
  // framed in chunks.
  EXPECT_EQ(testing_support::gunzip(raw.substr(split + 4)), content);
}

}  // namespace
