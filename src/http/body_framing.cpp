/*
 * Frames body bytes for the wire: add passes each block through the optional gzip encoder, then
 * wraps the result as a sized chunk or appends it bare. finish must come after every add.
 */
#include "http/body_framing.hpp"

#include <iterator>

#include <fmt/format.h>

namespace http {

void append_chunk(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  // The size is written in hex, so a 26-byte piece is preceded by "1a\r\n".
  fmt::format_to(std::back_inserter(out), "{:x}\r\n", piece.size());
  out += piece;
  out += "\r\n";
}

BodyFraming::BodyFraming(bool gzip, bool chunked) : chunked_(chunked) {
  if (gzip) encoder_.emplace();
}

void BodyFraming::add(std::string_view block, std::string& out) {
  if (encoder_) {
    frame(encoder_->compress(block), out);
  } else {
    frame(block, out);
  }
}

void BodyFraming::finish(std::string& out) {
  if (encoder_) frame(encoder_->finish(), out);
  if (chunked_) out += kLastChunk;
}

void BodyFraming::frame(std::string_view bytes, std::string& out) const {
  if (chunked_) {
    append_chunk(out, bytes);
  } else {
    out += bytes;
  }
}

}  // namespace http
