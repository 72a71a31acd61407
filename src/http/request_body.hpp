#pragma once
// Reading request bodies: a JSON body held in memory within the budget that
// all connections share, and the body of a route that takes none read and
// dropped. Both go by the same rules: the go-ahead for "Expect:
// 100-continue", the body time-out and minimum rate, and the bounds on the
// lines of a chunked body.

#include <atomic>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/server.hpp"
#include "http/session_parts.hpp"

namespace http {

// A parse error of the request itself, as opposed to a closed or broken
// connection.
bool is_malformed_request(const boost::beast::error_code& ec);

// Memory held by request bodies, shared by all connections.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  // Room for `bytes`, or false when it would pass the limit.
  bool take(std::uint64_t bytes) {
    std::uint64_t used = used_.load();
    do {
      if (used + bytes > limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void give_back(std::uint64_t bytes) { used_ -= bytes; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// The room one request body holds in the budget: what has arrived of it,
// given back when the request is done with.
class BodyHold {
 public:
  explicit BodyHold(BodyBudget& budget) : budget_(budget) {}
  ~BodyHold() { budget_.give_back(held_); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;

  // Grows the hold to `size` bytes; false when the budget has no room left.
  bool grow_to(std::uint64_t size) {
    if (size <= held_) return true;
    if (!budget_.take(size - held_)) return false;
    held_ = size;
    return true;
  }

 private:
  BodyBudget& budget_;
  std::uint64_t held_ = 0;
};

class BodyReader {
 public:
  using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

  explicit BodyReader(const ServerLimits& limits) : limits_(limits), budget_(limits.body_memory) {}

  // What a request's body holds in the budget, until the request is done.
  BodyHold hold() { return BodyHold(budget_); }

  // Both reads give nullopt when the connection broke or stalled, an
  // Outcome that closes the connection when the body was refused, and
  // otherwise an Outcome that does not.

  // Reads a JSON body into `request.body`.
  asio::awaitable<std::optional<Outcome>> read_json(Stream& stream,
                                                    boost::beast::flat_buffer& buffer,
                                                    HeadParser& parser, Request& request,
                                                    BodyHold& hold);
  // Reads and drops the body of a request whose route takes none. It must
  // still be framed right: a malformed one answers 400.
  asio::awaitable<std::optional<Outcome>> skip(Stream& stream, boost::beast::flat_buffer& buffer,
                                               HeadParser& parser);

 private:
  template <class Parser, class Progress>
  asio::awaitable<boost::beast::error_code> read(Stream& stream, boost::beast::flat_buffer& buffer,
                                                 Parser& parser, Progress progress);

  const ServerLimits& limits_;
  BodyBudget budget_;
};

}  // namespace http
