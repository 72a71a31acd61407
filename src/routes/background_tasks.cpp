/*
 * Runs each task on a thread of its own, with a list entry that the thread marks done under the
 * mutex just before it returns. Starting a task first joins and drops entries already marked done,
 * so finished threads are reaped lazily; the destructor sets the abandon flag, then joins whatever
 * is left.
 */
#include "routes/background_tasks.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/logging.hpp"

namespace routes {

BackgroundTasks::~BackgroundTasks() {
  abandoned_ = true;
  std::list<Running> running;
  {
    std::lock_guard lock(mutex_);
    // The joins must run outside the lock, because each ending thread takes the mutex to mark
    // itself done.
    running.swap(running_);
  }
  for (auto& task : running) task.thread.join();
}

void BackgroundTasks::start(Task task) {
  std::lock_guard lock(mutex_);
  join_finished();
  auto& entry = running_.emplace_back();
  try {
    entry.thread = std::thread([this, &entry, task = std::move(task)] {
      try {
        task(abandoned_);
      } catch (const std::exception& e) {
        logging::target("morvi_core::routes")->error("background task failed: {}", e.what());
      } catch (...) {
        logging::target("morvi_core::routes")->error("background task failed");
      }
      std::lock_guard done_lock(mutex_);
      entry.done = true;
      ended_.notify_all();
    });
  } catch (...) {
    running_.pop_back();
    throw;
  }
}

void BackgroundTasks::wait_idle() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] {
    return std::ranges::all_of(running_, [](const Running& task) { return task.done; });
  });
}

// Threads that have marked themselves done only have their return left.
void BackgroundTasks::join_finished() {
  running_.remove_if([](Running& task) {
    if (!task.done) return false;
    task.thread.join();
    return true;
  });
}

}  // namespace routes
