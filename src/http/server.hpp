#pragma once
// The HTTP/1.1 server: the accept loop runs on the thread that calls run(),
// connections are served on a pool of worker threads (one per logical
// processor by default), offloaded work runs on a separate blocking pool.

#include <cstdint>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace http {

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8900;         // 0 picks a free port
  std::size_t worker_threads = 0;    // 0: one per logical processor
  std::size_t blocking_threads = 0;  // 0: the default, sized for waiting store calls
};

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
  // ones finish their current answer before closing them.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
