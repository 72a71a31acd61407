#pragma once
// A wake-one notification: waking it releases the waiter, or, with nobody
// waiting, stores one wake-up (they do not add up) for the next waiter.

#include <functional>
#include <mutex>

namespace routes {

class Notify {
 public:
  void notify_one();
  // Registers the one waiter; runs it at once when a wake-up is stored.
  void wait(std::function<void()> on_wake);

 private:
  std::mutex mutex_;
  bool stored_ = false;
  std::function<void()> waiter_;
};

}  // namespace routes
