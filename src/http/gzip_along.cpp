/*
 * Each add() copies the last 32 KiB already handed over as the piece's dictionary, then deflates
 * the piece and takes its CRC on an async task. collect_oldest joins the tasks strictly in arrival
 * order, appending their bytes and folding their CRCs with crc32_combine. ready_ starts with the
 * header; finish() drains every task, adds a final empty deflate block, then the CRC and the
 * length modulo 2^32 as little-endian words.
 */
#include "http/gzip_along.hpp"

#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "http/compression.hpp"

namespace http {

namespace {

// At most this many tasks run at once; add() collects the oldest before it starts another.
constexpr std::size_t kInHand = 2;
constexpr std::size_t kWindow = 32 * 1024;

// The gzip header: deflate, no name or time, the fastest level, Unix.
constexpr std::string_view kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10);

// Raw deflate data of `input`, referring back into `history` (the text
// before it), ended by `flush`: Z_SYNC_FLUSH ends on a byte boundary, so
// that the next piece's data can follow it; Z_FINISH ends the stream.
std::string deflate_piece(std::string_view history, std::string_view input, int flush) {
  z_stream stream{};
  // -15 window bits ask for raw deflate with a 32 KiB window: no zlib header or trailer, so the
  // pieces join into one stream behind the gzip header.
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, kDeflateMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  if (!history.empty()) {
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(history.data()),
                         static_cast<uInt>(history.size()));
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(input.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, flush);
  out.resize(out.size() - stream.avail_out);
  const bool whole = stream.avail_in == 0;
  deflateEnd(&stream);
  // A short output buffer, which leaves input unconsumed, and an unexpected return code both end
  // in an exception, so a piece is never partly emitted.
  if (!whole || result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) {
    throw std::runtime_error("gzip: deflate failed");
  }
  return out;
}

void append_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

GzipAlong::GzipAlong() : ready_(kHeader), crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {}

GzipAlong::~GzipAlong() {
  for (auto& piece : in_hand_) {
    if (piece.valid()) piece.wait();
  }
}

void GzipAlong::add(std::string piece) {
  if (piece.empty()) return;
  if (in_hand_.size() >= kInHand) collect_oldest();
  // The dictionary is the text before this piece, so it is copied before history_ takes the piece
  // in.
  std::string history = history_;
  // A piece of 32 KiB or more replaces the whole history with its own tail; e.g. a 40000-byte
  // piece keeps its bytes from 7232 on.
  if (piece.size() >= kWindow) {
    history_.assign(piece, piece.size() - kWindow);
  } else {
    history_ += piece;
    if (history_.size() > kWindow) history_.erase(0, history_.size() - kWindow);
  }
  in_hand_bytes_ += piece.size();
  in_hand_.push_back(
      std::async(std::launch::async, [history = std::move(history), piece = std::move(piece)] {
        // One call takes at most 4 GiB; a piece is far smaller.
        return Compressed{
            deflate_piece(history, piece, Z_SYNC_FLUSH),
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(piece.data()),
                                             static_cast<uInt>(piece.size()))),
            piece.size()};
      }));
}

std::string GzipAlong::take_ready() {
  while (!in_hand_.empty() &&
         in_hand_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    collect_oldest();
  }
  return std::exchange(ready_, std::string());
}

std::string GzipAlong::finish() {
  while (!in_hand_.empty()) collect_oldest();
  ready_ += deflate_piece({}, {}, Z_FINISH);
  append_le32(ready_, crc_);
  append_le32(ready_, static_cast<std::uint32_t>(length_));
  return std::exchange(ready_, std::string());
}

std::uint64_t GzipAlong::held() const {
  return in_hand_bytes_ + ready_.size();
}

void GzipAlong::collect_oldest() {
  auto oldest = std::move(in_hand_.front());
  in_hand_.pop_front();
  Compressed piece = oldest.get();
  in_hand_bytes_ -= piece.length;
  ready_ += piece.bytes;
  crc_ = static_cast<std::uint32_t>(
      crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.length)));
  length_ += piece.length;
}

}  // namespace http
