// Streamed answers and the drain on stop(), through a bare server on a
// loopback port.

#include "http/server.hpp"

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.hpp"

using namespace std::chrono_literals;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing_support::HttpClient;

namespace {

// A stream whose blocks the test pushes.
class PushedBlocks : public http::BlockSource {
 public:
  // A waiting next() callback takes the block directly; otherwise the block is queued. A
  // std::nullopt block ends the stream.
  void push(std::optional<std::string> block) {
    std::function<void(std::optional<std::string>)> deliver;
    {
      std::lock_guard lock(mutex_);
      if (!pending_) {
        queue_.push_back(std::move(block));
        return;
      }
      // std::exchange clears pending_ under the lock, so each parked callback is used exactly
      // once, even when push() races with itself.
      deliver = std::exchange(pending_, nullptr);
    }
    // The callback runs after the lock is released, so a callback that calls next() again does not
    // block on the non-recursive mutex_.
    deliver(std::move(block));
  }
  // Serves the oldest queued block at once; with the queue empty, it parks the callback in
  // pending_ until the next push().
  void next(std::function<void(std::optional<std::string>)> deliver) override {
    std::optional<std::string> block;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        pending_ = std::move(deliver);
        return;
      }
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    deliver(std::move(block));
  }
  void cancel() override { cancelled = true; }

  // Atomic because the server sets it on its own thread while the tests poll it from theirs.
  std::atomic<bool> cancelled{false};

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> queue_;
  // At most one parked callback, set only while queue_ is empty.
  std::function<void(std::optional<std::string>)> pending_;
};

// Starts a real server on an ephemeral loopback port with two worker threads, running run() on a
// separate thread. Each test stops it, either explicitly or in TearDown.
class Drain : public testing::Test {
 protected:
  void SetUp() override {
    http::Router router;
    router.route("GET", "/slow", http::Input::None, [this](http::Request&) -> http::Reply {
      // /slow signals started once it is running and then blocks until the test sets release. This
      // lets a test call stop() while the request is provably in progress.
      return http::Offload{[this] {
        started.set_value();
        release.get_future().wait();
        return http::Response::text(200, "finished");
      }};
    });
    router.route("GET", "/stream", http::Input::None, [this](http::Request&) -> http::Reply {
      http::Response answer;
      answer.headers.add("Content-Type", "text/event-stream");
      // The stream shares the fixture's PushedBlocks. idle_interval is read when the route
      // answers, so a test must set it before sending the request.
      answer.body = http::StreamBody{blocks, ": idle\n\n", idle_interval};
      return answer;
    });
    router.route("GET", "/ok", http::Input::None,
                 [](http::Request&) -> http::Reply { return http::Response::text(200, "ok"); });
    router.fallback([](http::Request&) -> http::Reply { return http::Response::empty(404); });
    server = std::make_unique<http::Server>(std::move(router),
                                            http::ServerOptions{.port = 0, .worker_threads = 2});
    // bind() returns an empty string on success; the test stops if binding fails.
    ASSERT_EQ(server->bind(), "");
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    // Runs even after stop_and_wait(); the thread is then no longer joinable, so the join is
    // skipped.
    server->stop();
    if (thread.joinable()) thread.join();
  }
  // Stops the server and waits until run() has returned.
  void stop_and_wait() {
    server->stop();
    thread.join();
  }

  std::shared_ptr<PushedBlocks> blocks = std::make_shared<PushedBlocks>();
  std::chrono::milliseconds idle_interval{0};
  std::promise<void> started;
  std::promise<void> release;
  std::unique_ptr<http::Server> server;
  std::thread thread;
};

TEST_F(Drain, ClosesAConnectionWithAHalfSentHeaderAtOnce) {
  HttpClient idle(server->port());
  EXPECT_EQ(idle.get("/ok").status, 200);
  HttpClient half(server->port());
  // The header is left unfinished, with no blank line, so the request never reaches a handler;
  // stop() must close this connection rather than wait for the rest.
  half.send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Part");
  stop_and_wait();
  EXPECT_TRUE(half.closed_by_peer());
  EXPECT_TRUE(idle.closed_by_peer());
}

TEST_F(Drain, LetsARequestInProgressFinishAndAnswer) {
  HttpClient client(server->port());
  auto answer = std::async(std::launch::async, [&] { return client.get("/slow"); });
  started.get_future().wait();
  // stop() comes before release, so the drain must let the offloaded work finish and still send
  // its answer, marked Connection: close.
  server->stop();
  release.set_value();
  const auto res = answer.get();
  EXPECT_EQ(res.body, "finished");
  EXPECT_EQ(res.header("Connection"), "close");
  thread.join();
  EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(Drain, EndsAnOpenStream) {
  HttpClient client(server->port());
  client.send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  blocks->push("data: one\n\n");
  // Chunked framing puts "\r\n" after each chunk's data, so reading up to it consumes the whole
  // first chunk, head included.
  const auto head = client.read_until("data: one\n\n\r\n");
  EXPECT_THAT(head, HasSubstr("Transfer-Encoding: chunked"));
  EXPECT_THAT(head, Not(HasSubstr("Content-Length")));
  stop_and_wait();
  // The terminating zero-length chunk shows that stop() ended the stream cleanly instead of
  // cutting the connection.
  EXPECT_EQ(client.read_until("0\r\n\r\n"), "0\r\n\r\n");
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_TRUE(blocks->cancelled);
}

TEST_F(Drain, StreamWritesEachBlockAtOnceAndNeverCompresses) {
  HttpClient client(server->port());
  // gzip is offered, yet each read below must find the raw event text, so the stream is never
  // compressed.
  client.send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n");
  const std::string event = "data: " + std::string(100, 'x') + "\n\n";
  for (int i = 0; i < 3; ++i) {
    blocks->push(event);
    // The chunk-size line ends in "\r\n", then the event follows, then "\r\n". The event is
    // therefore delivered as its own chunk as soon as it is pushed.
    EXPECT_THAT(client.read_until(event + "\r\n"), EndsWith("\r\n" + event + "\r\n")) << i;
  }
  blocks->push(std::nullopt);
  EXPECT_EQ(client.read_until("0\r\n\r\n"), "0\r\n\r\n");
  // The stream ended by itself: the connection serves the next request.
  EXPECT_EQ(client.get("/ok").body, "ok");
}

TEST_F(Drain, StreamSendsTheIdleBlockWhenNothingCame) {
  // The route reads the interval when it answers.
  idle_interval = 50ms;
  HttpClient client(server->port());
  client.send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_THAT(client.read_until(": idle\n\n"), HasSubstr(": idle\n\n"));
  EXPECT_THAT(client.read_until(": idle\n\n"), HasSubstr(": idle\n\n"));
}

TEST_F(Drain, StreamLetsGoOfItsSourceWhenTheClientLeaves) {
  {
    HttpClient client(server->port());
    client.send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_THAT(client.read_until("\r\n\r\n"), HasSubstr("200 OK"));
  }
  // However long a loaded machine takes; the loop ends as soon as it has.
  for (int i = 0; i < 6000 && !blocks->cancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(blocks->cancelled);
}

TEST_F(Drain, Http10StreamEndsByClosing) {
  HttpClient client(server->port());
  // An HTTP/1.0 request, without Host, cannot take chunked encoding, so the body must be raw bytes
  // ended by closing the connection.
  client.send("GET /stream HTTP/1.0\r\n\r\n");
  blocks->push("data: a\n\n");
  const auto got = client.read_until("data: a\n\n");
  EXPECT_THAT(got, HasSubstr("Connection: close"));
  EXPECT_THAT(got, Not(HasSubstr("chunked")));
  // The event follows the blank line directly, with no chunk-size line.
  EXPECT_THAT(got, EndsWith("\r\n\r\ndata: a\n\n"));
  blocks->push(std::nullopt);
  EXPECT_TRUE(client.closed_by_peer());
}

// Bodies that keep trickling in hold the drain no longer than its bound,
// whether the route reads them or drops them.
TEST(DrainBound, EndsWhileBodiesTrickleIn) {
  http::Router router;
  router.route("POST", "/json", http::Input::Json,
               [](http::Request&) -> http::Reply { return http::Response::text(200, "read"); });
  router.route("GET", "/ok", http::Input::None,
               [](http::Request&) -> http::Reply { return http::Response::text(200, "ok"); });
  router.fallback([](http::Request&) -> http::Reply { return http::Response::empty(404); });
  http::ServerLimits limits;
  // Bounds how long stop() waits for connections still receiving bodies.
  limits.drain_timeout = 300ms;
  http::Server server(std::move(router),
                      http::ServerOptions{.port = 0, .worker_threads = 2, .limits = limits});
  ASSERT_EQ(server.bind(), "");
  std::thread running([&] { server.run(); });

  HttpClient upload(server.port());
  // Declares 1000 bytes but sends only "{", so the JSON route keeps waiting for a body that
  // trickles in one blank at a time.
  upload.send(
      "POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000\r\n\r\n{");
  HttpClient dropped(server.port());
  // /ok reads no input, so this body of about a billion bytes is dropped, yet it keeps arriving
  // one byte at a time.
  dropped.send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000\r\n\r\nx");
  std::atomic<bool> stopped{false};
  std::atomic<bool> gave_up{false};
  std::thread trickle([&] {
    // The loop gives up after 400 rounds of 50 ms, about 20 s, far beyond the 300 ms drain bound.
    for (int i = 0; i < 400 && !stopped; ++i) {
      upload.send(" ");
      dropped.send("x");
      std::this_thread::sleep_for(50ms);
    }
    // True only if the loop ran to its end before the test set stopped, meaning the drain
    // outlasted the trickle.
    gave_up = !stopped;
  });
  // Both heads have been read and both bodies are on their way.
  std::this_thread::sleep_for(200ms);
  server.stop();
  running.join();
  stopped = true;
  trickle.join();
  EXPECT_FALSE(gave_up) << "the drain waited for the clients to stop";
  EXPECT_TRUE(upload.closed_by_peer());
  EXPECT_TRUE(dropped.closed_by_peer());
}

}  // namespace
