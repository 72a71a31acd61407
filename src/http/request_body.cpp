#include "http/request_body.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

// g++ 12 at -O3 takes Asio's coroutine frames, which its own operator new
// allocates and frees with std::free, for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "http/chunk_lines.hpp"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::uint64_t kJsonBodyLimit = 2'097'152;
constexpr const char* kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr const char* kNoRoomForBody = "Too many request bodies in flight, try again";
// A chunk-size line with its extensions, and each trailer field.
constexpr std::size_t kChunkLineLimit = 4 * 1024;

// A string body that grows as its bytes arrive, where Beast's own reserves
// the declared length up front: memory follows what clients have sent, not
// what they have announced.
struct ReceivedStringBody {
  using value_type = std::string;
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t size = asio::buffer_size(buffers);
      const std::size_t old_size = body_.size();
      body_.resize(old_size + size);
      asio::buffer_copy(asio::buffer(body_.data() + old_size, size), buffers);
      return size;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// A body that reads and drops whatever the client sends.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

bool declares_json(const Headers& headers) {
  const std::string* type = headers.find("Content-Type");
  if (!type) return false;
  std::string_view mime(*type);
  mime = mime.substr(0, mime.find(';'));
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.remove_suffix(1);
  const auto slash = mime.find('/');
  if (slash == std::string_view::npos || !iequals(mime.substr(0, slash), "application"))
    return false;
  const auto subtype = mime.substr(slash + 1);
  return iequals(subtype, "json") ||
         (subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json"));
}

// Why a body read ended early, beyond Beast's own errors.
const beast::error_code kNoRoomLeft = asio::error::no_buffer_space;
const beast::error_code kTooSlow = asio::error::timed_out;

}  // namespace

bool is_malformed_request(const beast::error_code& ec) {
  static const auto& http_errors = bhttp::make_error_code(bhttp::error::bad_target).category();
  return ec.category() == http_errors && ec != bhttp::error::end_of_stream &&
         ec != bhttp::error::partial_message;
}

asio::awaitable<std::optional<Outcome>> BodyReader::read_json(Stream& stream,
                                                              beast::flat_buffer& buffer,
                                                              HeadParser& parser, Request& request,
                                                              BodyHold& hold) {
  const auto refuse_body = [](unsigned status, std::string text) {
    return Outcome{Response::text(status, std::move(text)), true, true};
  };
  if (!declares_json(request.headers)) {
    co_return refuse_body(415, "Expected request with `Content-Type: application/json`");
  }
  const auto declared = parser.content_length();
  if (declared && *declared > kJsonBodyLimit) co_return refuse_body(413, kBodyTooLarge);
  if (!parser.is_done()) {
    // A body cut off to make room ends its read at once, on its own thread.
    const auto reading = std::make_shared<char>();
    hold.on_cut([&stream, executor = stream.get_executor(), weak = std::weak_ptr<char>(reading)] {
      asio::post(executor, [&stream, weak] {
        if (!weak.expired()) stream.cancel();
      });
    });
    bhttp::request_parser<ReceivedStringBody> body_parser(std::move(parser));
    body_parser.body_limit(kJsonBodyLimit);
    const auto held = [&hold](const auto& p) { return hold.grow_to(p.get().body().size()); };
    const auto ec = co_await read(stream, buffer, body_parser, held);
    if (ec == bhttp::error::body_limit) co_return refuse_body(413, kBodyTooLarge);
    if (ec == kNoRoomLeft || !hold.finish_reading()) co_return refuse_body(503, kNoRoomForBody);
    if (ec == bhttp::error::header_limit) co_return Outcome{Response::empty(431), true, true};
    if (ec == bhttp::error::buffer_overflow) {
      co_return Outcome{Response::text(400, "Failed to buffer the request body: " + ec.message()),
                        true, true};
    }
    if (ec && is_malformed_request(ec)) {
      co_return Outcome{Response::text(400, "Failed to buffer the request body: " + ec.message()),
                        true, false};
    }
    if (ec) co_return std::nullopt;
    request.body = std::move(body_parser.get().body());
  }
  co_return Outcome{};
}

asio::awaitable<std::optional<Outcome>> BodyReader::skip(Stream& stream, beast::flat_buffer& buffer,
                                                         HeadParser& parser) {
  if (parser.is_done()) co_return Outcome{};
  bhttp::request_parser<DiscardBody> discarding(std::move(parser));
  discarding.body_limit(boost::none);
  const auto nothing_kept = [](const auto&) { return true; };
  const auto ec = co_await read(stream, buffer, discarding, nothing_kept);
  if (!ec) co_return Outcome{};
  if (ec == bhttp::error::header_limit) co_return Outcome{Response::empty(431), true, true};
  if (ec == bhttp::error::buffer_overflow) co_return Outcome{Response::empty(400), true, true};
  if (is_malformed_request(ec)) co_return Outcome{Response::empty(400), true, false};
  co_return std::nullopt;
}

// Reads a body piece by piece, after the go-ahead that "Expect:
// 100-continue" asks for, and tells `progress` of every piece parsed (false
// from it stops the read). A client that sends nothing for the body
// time-out is cut off, and so is one that sends slower on average than the
// minimum rate once the first time-out has passed. The lines of a chunked
// body that the parser waits to see whole are bounded: past the line limit
// the read ends with buffer_overflow, a trailer past its limits with
// header_limit.
template <class Parser, class Progress>
asio::awaitable<beast::error_code> BodyReader::read(Stream& stream, beast::flat_buffer& buffer,
                                                    Parser& parser, Progress progress) {
  using Clock = std::chrono::steady_clock;
  const auto& limits = limits_;
  const auto& header = parser.get();
  if (header.version() >= 11 && beast::iequals(header[bhttp::field::expect], "100-continue")) {
    bhttp::response<bhttp::empty_body> go_ahead(bhttp::status::continue_, header.version());
    stream.expires_after(limits.write_timeout);
    auto [ec, n] = co_await bhttp::async_write(stream, go_ahead, kAsTuple);
    if (ec) co_return ec;
  }
  // Lines that arrived whole are judged when the parser reports them: a
  // chunk's size line with its extensions, and with the last chunk's line,
  // the trailer after it, which the parser reports only once it has it
  // whole. Both lie in the bytes the parser was given.
  std::string_view fed;
  auto judge_chunk_header = [&fed](std::uint64_t size, auto extensions, beast::error_code& ec) {
    const char* const line_end = extensions.data() + extensions.size();
    const char* line_start = extensions.data();
    while (line_start > fed.data() && std::isxdigit(static_cast<unsigned char>(line_start[-1]))) {
      --line_start;
    }
    if (static_cast<std::size_t>(line_end - line_start) > kChunkLineLimit) {
      ec = bhttp::error::buffer_overflow;
      return;
    }
    if (size != 0) return;
    const std::string_view rest(line_end,
                                static_cast<std::size_t>(fed.data() + fed.size() - line_end));
    const auto end_of_trailer = rest.find("\r\n\r\n");
    if (end_of_trailer == std::string_view::npos) return;
    const auto fields = rest.substr(2, end_of_trailer);
    if (judge_trailer(fields, kChunkLineLimit, kHeaderLimit) != ChunkLines::within_bounds) {
      ec = bhttp::error::header_limit;
    }
  };
  parser.on_chunk_header(judge_chunk_header);
  const Clock::time_point started = Clock::now();
  std::uint64_t received = 0;
  for (;;) {
    beast::error_code ec;
    while (!parser.is_done() && buffer.size() > 0) {
      fed = std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size());
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec) co_return ec;
      if (!progress(parser)) co_return kNoRoomLeft;
      if (used == 0) break;
    }
    if (parser.is_done()) break;
    if (parser.chunked()) {
      const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
      switch (judge_pending_chunk_lines(pending, kChunkLineLimit, kHeaderLimit)) {
        case ChunkLines::line_too_long:
          co_return bhttp::error::buffer_overflow;
        case ChunkLines::trailer_too_long:
          co_return bhttp::error::header_limit;
        case ChunkLines::within_bounds:
          break;
      }
    }
    const std::size_t free_space = std::min(kBodyReadSize, buffer.max_size() - buffer.size());
    if (free_space == 0) co_return bhttp::error::buffer_overflow;

    auto allowed = Clock::duration(limits.body_timeout);
    if (limits.body_min_rate > 0) {
      const auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(received) / static_cast<double>(limits.body_min_rate)));
      allowed = std::min(allowed, started + limits.body_timeout + earned - Clock::now());
    }
    if (allowed <= Clock::duration::zero()) co_return kTooSlow;
    stream.expires_after(allowed);
    auto [read_ec, n] = co_await stream.async_read_some(buffer.prepare(free_space), kAsTuple);
    buffer.commit(n);
    received += n;
    if (read_ec == asio::error::eof) {
      // The client ended its side before the body did.
      beast::error_code eof_ec;
      parser.put_eof(eof_ec);
      co_return eof_ec ? eof_ec : beast::error_code(bhttp::error::partial_message);
    }
    if (read_ec) co_return read_ec;
  }
  stream.expires_never();
  co_return beast::error_code{};
}

}  // namespace http
