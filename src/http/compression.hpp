#pragma once
// gzip compression of answers: whether the client takes it, whether an
// answer is worth it, and a streaming encoder for string and file bodies.

#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

struct z_stream_s;

namespace http {

// The deflate settings of every compressed answer. The service answers on
// the loopback interface only, so bytes on the wire cost next to nothing
// while every compressed byte costs a worker thread's time: the fastest
// level wins. On JSON it still removes most of the size.
inline constexpr int kDeflateLevel = 1;
inline constexpr int kDeflateMemLevel = 8;

// Whether Accept-Encoding (every field of that name) accepts gzip: listed
// with a q-value above 0, or not listed while "*" has one.
bool accepts_gzip(const Headers& request_headers);

// How the client takes an answer's body.
enum class Coding { Identity, Gzip };
// Gzip when the request's Accept-Encoding accepts it.
Coding coding_of(const Request& request);
// Marks an answer whose body is compressed already: the server sends it as
// it is.
void mark_gzip(Response& answer);

// Whether an answer may be compressed: no Content-Encoding or Content-Range
// yet, not an event stream, a body of 32 bytes or more (a produced body
// counts as large), and a content type that does not begin with
// "application/grpc", "text/event-stream" or "image/" (SVG excepted).
bool should_compress(const Response& answer);

// One gzip stream fed in chunks: the output of all compress() calls followed
// by finish() is one gzip member. Neither may be called after finish().
class GzipEncoder {
 public:
  GzipEncoder();
  ~GzipEncoder();
  GzipEncoder(GzipEncoder&&) noexcept;
  GzipEncoder& operator=(GzipEncoder&&) noexcept;

  // The compressed bytes that the chunk completes; often empty, since the
  // encoder buffers until it has a block's worth.
  std::string compress(std::string_view chunk);
  // The rest of the stream and the gzip trailer.
  std::string finish();
  // Starts a new stream with the same settings.
  void reset();

 private:
  void deflate_into(std::string_view input, int flush, std::string& out);

  struct StreamDeleter {
    void operator()(z_stream_s* stream) const noexcept;
  };
  std::unique_ptr<z_stream_s, StreamDeleter> stream_;
  bool finished_ = false;
};

// The whole text as one gzip stream.
std::string gzip(std::string_view data);

}  // namespace http
