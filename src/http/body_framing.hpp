#pragma once
// The bytes on the wire of a body whose length is not known when its head
// is sent: chunks for HTTP/1.1, the bare bytes for an answer that ends by
// closing the connection, compressed on the fly when the client takes gzip.

#include <optional>
#include <string>
#include <string_view>

#include "http/compression.hpp"

namespace http {

// The chunk that ends a chunked body.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Appends `piece` as one chunk; an empty piece writes nothing, since a
// chunk of size zero ends the body.
void append_chunk(std::string& out, std::string_view piece);

// One body, block by block. Not thread-safe; one call at a time.
class BodyFraming {
 public:
  BodyFraming(bool gzip, bool chunked);

  // Appends the wire bytes of `block` to `out`. With gzip they may come
  // later, once the encoder has a block's worth.
  void add(std::string_view block, std::string& out);
  // Appends what ends the body: the rest of the gzip stream, the last chunk.
  void finish(std::string& out);

 private:
  void frame(std::string_view bytes, std::string& out) const;

  std::optional<GzipEncoder> encoder_;
  bool chunked_;
};

}  // namespace http
