#pragma once
// One gzip stream compressed on threads of their own as its pieces come, so
// that whoever makes the pieces goes on with the next one meanwhile, as a
// program piped into gzip does. Two pieces are compressed at once, each
// from the 32 KiB of text before it, and their bytes joined in order into
// one stream (a piece's deflate data ends on a byte boundary), so the
// compression keeps up with a reader twice as fast as one deflate state.

#include <cstdint>
#include <deque>
#include <future>
#include <string>

namespace http {

class GzipAlong {
 public:
  GzipAlong();
  // Waits for the pieces in hand.
  ~GzipAlong();
  GzipAlong(const GzipAlong&) = delete;
  GzipAlong& operator=(const GzipAlong&) = delete;

  // Hands `piece` over to be compressed after the pieces before it; waits
  // first while two pieces are in hand.
  void add(std::string piece);
  // Takes the bytes made so far, in order, without waiting for the pieces
  // in hand.
  std::string take_ready();
  // Waits for every piece, and takes the rest of the stream with its end.
  // Nothing may be added after it.
  std::string finish();

  // Bytes this stream holds now: the pieces in hand and the bytes not yet
  // taken.
  std::uint64_t held() const;

 private:
  struct Compressed {
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
  };
  // Moves the oldest compressed piece into the output; waits for it.
  void collect_oldest();

  std::deque<std::future<Compressed>> in_hand_;
  std::uint64_t in_hand_bytes_ = 0;
  std::string history_;  // the last 32 KiB of the text handed over
  std::string ready_;    // made and not yet taken
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace http
