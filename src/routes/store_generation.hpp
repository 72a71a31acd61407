#pragma once
// Counts the resets of the store. An answer read from the store in several
// steps (a list sent in blocks) notes the count before its first read and
// looks again after each later one: a reset in between may have emptied the
// store and handed its ids to other ads, so what is read then no longer
// belongs to the answer.

#include <atomic>
#include <cstdint>

namespace routes {

class StoreGeneration {
 public:
  // The count now; odd while a reset runs.
  std::uint64_t current() const { return count_.load(); }

  // Whether a reading that began when the count was `before` may have seen
  // a reset, begun or done.
  bool reset_since(std::uint64_t before) const { return before % 2 != 0 || current() != before; }

  // Marks a reset for as long as it lives. The count moves before the store
  // is touched and again once the reset has ended, done or not, so that a
  // reading that began in between sees it moved too.
  class Reset {
   public:
    explicit Reset(StoreGeneration& generation) : count_(generation.count_) { ++count_; }
    ~Reset() { ++count_; }
    Reset(const Reset&) = delete;
    Reset& operator=(const Reset&) = delete;

   private:
    std::atomic<std::uint64_t>& count_;
  };

 private:
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace routes
