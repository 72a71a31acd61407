// GET /api/scan-feed through the real server: the event stream of the scan
// lines broadcast on the shared state.

#include "routes/handlers.hpp"

#include <fmt/format.h>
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

constexpr const char* kKeepAlive = ": keepalive\n\n";

// One open feed, read chunk by chunk (the server writes each block as one
// chunk).
class Feed {
 public:
  explicit Feed(std::uint16_t port, const std::string& extra_headers = "") : client_(port) {
    client_.send("GET /api/scan-feed HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
    pending_ = client_.read_until("\r\n\r\n");
    const auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("no answer head: " + pending_);
    head_ = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
  }

  const std::string& head() const { return head_; }

  // The next block, or "" when the stream ended or nothing came in time.
  std::string next_block() {
    if (!fill_until_line()) return {};
    const auto eol = pending_.find("\r\n");
    const std::size_t size = std::stoul(pending_.substr(0, eol), nullptr, 16);
    if (!fill_to(eol + 2 + size + 2)) return {};
    std::string block = pending_.substr(eol + 2, size);
    pending_.erase(0, eol + 2 + size + 2);
    return block;
  }

  // The next block that is not a keep-alive comment.
  std::string next_event() {
    std::string block;
    do {
      block = next_block();
    } while (block == kKeepAlive);
    return block;
  }

 private:
  bool fill_until_line() {
    while (pending_.find("\r\n") == std::string::npos) {
      if (!more()) return false;
    }
    return true;
  }
  bool fill_to(std::size_t size) {
    while (pending_.size() < size) {
      if (!more()) return false;
    }
    return true;
  }
  bool more() {
    auto got = client_.read_until("\n");
    pending_ += got;
    return !got.empty();
  }

  HttpClient client_;
  std::string head_;
  std::string pending_;
};

std::string event(const std::string& json) {
  return "data: " + json + "\n\n";
}

TEST(ScanFeed, AnswersAtOnceAndWritesEachLineAsItComes) {
  TestServer server;
  Feed feed(server.port());
  // The head comes before any event or keep-alive comment is due.
  EXPECT_THAT(feed.head(), HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(feed.head(), HasSubstr("Content-Type: text/event-stream\r\n"));
  EXPECT_THAT(feed.head(), HasSubstr("Cache-Control: no-cache\r\n"));
  server.state().sse_tx.send("scanning taboola");
  EXPECT_EQ(feed.next_block(), event(R"({"line":"scanning taboola"})"));
  server.state().sse_tx.send("say \"hi\"\nthen stop");
  EXPECT_EQ(feed.next_block(), event(R"({"line":"say \"hi\"\nthen stop"})"));
}

TEST(ScanFeed, SendsKeepAliveCommentsWhenSilentOnEachFeed) {
  TestServer server({.scan_feed_keepalive = 50ms});
  Feed first(server.port());
  Feed second(server.port());
  for (auto* feed : {&first, &second}) {
    EXPECT_EQ(feed->next_block(), kKeepAlive);
    EXPECT_EQ(feed->next_block(), kKeepAlive);
  }
  server.state().sse_tx.send("both");
  EXPECT_EQ(first.next_event(), event(R"({"line":"both"})"));
  EXPECT_EQ(second.next_event(), event(R"({"line":"both"})"));
}

TEST(ScanFeed, IsNeverCompressed) {
  TestServer server;
  Feed feed(server.port(), "Accept-Encoding: gzip\r\n");
  EXPECT_THAT(feed.head(), Not(HasSubstr("Content-Encoding")));
  const std::string line(200, 'a');
  server.state().sse_tx.send(line);
  EXPECT_EQ(feed.next_block(), event(R"({"line":")" + line + R"("})"));
}

// A feed whose client does not read falls behind the channel's 256 lines: it
// gets a lost-lines event, then goes on with the oldest line still held.
TEST(ScanFeed, AFeedThatFellBehindGetsTheLostLinesEvent) {
  TestServer server;
  Feed feed(server.port());
  constexpr int kLines = 1000;
  // Far more than the socket buffers hold while nobody reads.
  const std::string filler(32 * 1024, 'x');
  for (int i = 0; i < kLines; ++i) server.state().sse_tx.send(fmt::format("{:04} {}", i, filler));

  int lost_events = 0;
  int lines = 0;
  int last = -1;
  bool after_lost = false;
  while (last < kLines - 1) {
    const std::string block = feed.next_event();
    ASSERT_FALSE(block.empty()) << "the feed stopped after line " << last;
    // The lines go on being sent while the feed catches up, so it may fall
    // behind again before it reads the line after a notice.
    if (block == event(R"({"line":""})")) {
      ++lost_events;
      after_lost = true;
      continue;
    }
    ASSERT_EQ(block.rfind(R"(data: {"line":")", 0), 0u);
    const int index = std::stoi(block.substr(15, 4));
    EXPECT_GT(index, last);
    if (!after_lost) {
      EXPECT_EQ(index, last + 1);
    }
    last = index;
    after_lost = false;
    ++lines;
  }
  EXPECT_GE(lost_events, 1);
  EXPECT_LT(lines, kLines);
}

}  // namespace
