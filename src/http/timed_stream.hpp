#pragma once
// A connection's socket with a deadline that costs no system call to set:
// expires_after() only stores a time, and the server's sweep cancels the
// socket's operations once that time has passed. (A timer per operation
// re-arms the kernel's timer twice for every request.) Included only by the
// server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

namespace http {

// When a connection's current read or write must have ended, in ticks of
// the steady clock; kNoDeadline while it waits for nothing of the client.
using Deadline = std::atomic<std::int64_t>;
inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

inline std::int64_t steady_ticks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

template <class Executor>
class TimedStream {
 public:
  using executor_type = Executor;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

  TimedStream(Socket socket, Deadline& deadline)
      : socket_(std::move(socket)), deadline_(&deadline) {}

  executor_type get_executor() { return socket_.get_executor(); }
  Socket& socket() { return socket_; }

  void expires_after(std::chrono::steady_clock::duration wait) {
    const auto ticks =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait).count();
    deadline_->store(steady_ticks() + ticks, std::memory_order_relaxed);
  }
  void expires_never() { deadline_->store(kNoDeadline, std::memory_order_relaxed); }

  void cancel() {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  Socket socket_;
  Deadline* deadline_;
};

}  // namespace http
