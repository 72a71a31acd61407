#pragma once
// Memory held by answers that wait for their readers, all connections
// together: the whole text of a list kept to be sent with its length, and
// each block of an answer made block by block while it is being sent. A
// client that reads nothing holds its share until the write time-out cuts
// it off; the bound keeps any number of such clients within it.
//
// Each hold's first kAnswerFloor bytes are not counted: small answers never
// wait for room, so health, ingest and small lists answer whatever the
// large ones hold.

#include <atomic>
#include <cstdint>

namespace http {

inline constexpr std::uint64_t kAnswerFloor = 64 * 1024;

class AnswerMemory {
 public:
  // The one budget of the process, shared by the server and the handlers
  // that build answers.
  static AnswerMemory& process();

  void set_limit(std::uint64_t limit) { limit_ = limit; }
  std::uint64_t limit() const { return limit_; }
  // Bytes counted now, all holds together.
  std::uint64_t used() const { return used_; }

 private:
  friend class AnswerHold;
  // Room for `bytes` while the total stays within `ceiling`.
  bool take(std::uint64_t bytes, std::uint64_t ceiling);

  std::atomic<std::uint64_t> limit_{256 * 1024 * 1024};
  std::atomic<std::uint64_t> used_{0};
};

// The room one answer (or one block of it) holds, given back when the hold
// is dropped or shrinks. Used on one thread at a time.
class AnswerHold {
 public:
  explicit AnswerHold(AnswerMemory& memory = AnswerMemory::process()) : memory_(memory) {}
  ~AnswerHold() { shrink_to(0); }
  AnswerHold(const AnswerHold&) = delete;
  AnswerHold& operator=(const AnswerHold&) = delete;

  // Grows the hold to `size` bytes while the budget stays within `share`
  // of its limit (1: the whole); false, holding as before, otherwise.
  bool grow_to(std::uint64_t size, double share = 1.0);
  // Counts `size` bytes already made, room or not.
  void count(std::uint64_t size);
  void shrink_to(std::uint64_t size);

 private:
  static std::uint64_t counted(std::uint64_t size) {
    return size > kAnswerFloor ? size - kAnswerFloor : 0;
  }

  AnswerMemory& memory_;
  std::uint64_t size_ = 0;
};

}  // namespace http
