#pragma once
// Reading request bodies: a JSON body held in memory within the budget that
// all connections share, and the body of a route that takes none read and
// dropped. Both go by the same rules: the go-ahead for "Expect:
// 100-continue", the body time-out and minimum rate, and the bounds on the
// lines of a chunked body.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/body_budget.hpp"
#include "http/server.hpp"
#include "http/session_parts.hpp"

namespace http {

// A parse error of the request itself, as opposed to a closed or broken
// connection.
bool is_malformed_request(const boost::beast::error_code& ec);

class BodyReader {
 public:
  using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

  explicit BodyReader(const ServerLimits& limits)
      : limits_(limits), budget_(limits.body_memory, limits.body_min_rate, limits.body_stall) {}

  // What a request's body holds in the budget, until the request is done.
  BodyHold hold() { return BodyHold(budget_); }

  // Both reads give nullopt when the connection broke or stalled, an
  // Outcome that closes the connection when the body was refused, and
  // otherwise an Outcome that does not.

  // Reads a JSON body into `request.body`; `hold` keeps its room in the
  // budget.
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
