#pragma once
// Memory held by request bodies, all connections together, counted by the
// bytes that have arrived. When a body finds the budget short, the bodies
// that have stalled give up their room: they are cut off, so that clients
// that send most of a body and then trickle the rest cannot keep the room
// from bodies that flow.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

namespace http {

class BodyBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // A body moves while it receives `progress_bytes` more within every
  // `stall`; one that has not for longer may be cut off to make room.
  BodyBudget(std::uint64_t limit, std::uint64_t progress_bytes, Clock::duration stall);

  // Bytes held by all bodies.
  std::uint64_t used() const;

 private:
  friend class BodyHold;
  struct Entry {
    std::uint64_t held = 0;
    std::uint64_t progress_mark = 0;  // what it held when it last moved
    Clock::time_point moved;
    bool reading = true;
    bool cut_off = false;
    std::function<void()> cut;
  };
  using Entries = std::list<Entry>;

  // Frees room for `needed` more bytes by cutting off stalled bodies other
  // than `asking`, the largest first. Called with the lock held.
  void cut_stalled(std::uint64_t needed, const Entry& asking, Clock::time_point now);

  const std::uint64_t limit_;
  const std::uint64_t progress_bytes_;
  const Clock::duration stall_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::uint64_t used_ = 0;
};

// The room one request body holds in the budget: what has arrived of it,
// given back when the request is done with. Used on one thread.
class BodyHold {
 public:
  explicit BodyHold(BodyBudget& budget) : budget_(budget) {}
  ~BodyHold();
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;

  // Called when the body is cut off to make room, from the thread that
  // found the budget short and with the budget locked: it may only hand
  // the cut to the body's own thread.
  void on_cut(std::function<void()> cut);
  // Grows the hold to `size` bytes; false when the budget has no room left
  // or the body has been cut off.
  bool grow_to(std::uint64_t size);
  // The whole body has arrived, so it is never cut off from now on; false
  // when it was cut off before.
  bool finish_reading();

 private:
  BodyBudget& budget_;
  std::optional<BodyBudget::Entries::iterator> entry_;
  std::function<void()> cut_;
};

}  // namespace http
