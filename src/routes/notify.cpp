/*
 * Hands one wake-up to the single registered waiter, or stores it; callbacks run after the lock is
 * released, so they may call back in.
 */
#include "routes/notify.hpp"

namespace routes {

void Notify::notify_one() {
  std::function<void()> woken;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      stored_ = true;
      return;
    }
    woken = std::move(waiter_);
    waiter_ = nullptr;
  }
  woken();
}

void Notify::wait(std::function<void()> on_wake) {
  {
    std::lock_guard lock(mutex_);
    if (!stored_) {
      waiter_ = std::move(on_wake);
      return;
    }
    stored_ = false;
  }
  on_wake();
}

}  // namespace routes
