#pragma once
// The HTTP/1.1 server: the accept loop runs on the thread that calls run(),
// connections are served on a pool of worker threads (one per logical
// processor by default), offloaded work runs on a separate blocking pool.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/cors.hpp"
#include "http/router.hpp"

namespace http {

// What a client may cost the server before it is cut off.
struct ServerLimits {
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(5);     // between requests
  std::chrono::milliseconds header_timeout = std::chrono::seconds(30);  // from its first byte
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);    // without a byte
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);   // a stalled write
  // Open connections; 0: half of the open-file limit less some spare
  // descriptors, since a connection sending a file holds two.
  std::size_t max_connections = 0;
  // Request bodies held in memory at once, all connections together,
  // counted by the bytes that have arrived.
  std::uint64_t body_memory = 64 * 1024 * 1024;
  // When a body finds that room short: a body that has not received
  // another body_min_rate bytes for this long is cut off (503) to make room.
  std::chrono::milliseconds body_stall = std::chrono::seconds(3);
  // Answers waiting for their readers, all connections together (see
  // answer_memory.hpp): kept lists, and the blocks of answers sent block by
  // block.
  std::uint64_t answer_memory = 256 * 1024 * 1024;
  // After a refusal that left a body unread: how much of it is read and
  // dropped, and for how long, so that the client sees the answer.
  std::uint64_t refused_body_drain = 4 * 1024 * 1024;
  std::chrono::milliseconds refused_body_wait = std::chrono::seconds(5);
  // The average rate, in bytes per second, below which a request body is
  // cut off once its first body_timeout has passed.
  std::uint64_t body_min_rate = 4096;
  // After stop(): how long connections may take to end before they are cut
  // off, whatever their clients do.
  std::chrono::milliseconds drain_timeout = std::chrono::seconds(10);
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8900;         // 0 picks a free port
  std::size_t worker_threads = 0;    // 0: one per logical processor
  std::size_t blocking_threads = 0;  // 0: the default, sized for waiting store calls
  ServerLimits limits = {};
  // Which pages, besides the user's own, may call the API.
  OriginPolicy origin_policy = {};
};

// Raises the soft limit of open files to the hard limit.
void raise_open_file_limit();

class Server {
 public:
  Server(Router router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error text on failure.
  std::string bind();
  std::uint16_t port() const;

  // Serves until stop() and every connection has closed, then waits for
  // offloaded work to finish.
  void run();

  // Thread-safe. Stops accepting, closes idle connections, and lets busy
  // ones finish their current answer before closing them, within the
  // drain time-out.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
