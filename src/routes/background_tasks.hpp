#pragma once
// Work that outlives the request that started it (the cloud push), each task
// on a thread of its own. Nothing awaits a task and its result reaches
// nobody; when the owner goes (the program ends), the tasks still running are
// told to give up at their next wait and are joined, so none of them runs
// while the program tears down what it might use.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace routes {

class BackgroundTasks {
 public:
  // A task is handed the flag that tells it to give up.
  using Task = std::function<void(const std::atomic<bool>& abandoned)>;

  BackgroundTasks() = default;
  // Sets the flag and waits for every task to end.
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Starts `task` on a new thread; throws std::system_error when no thread
  // can be started. A task that throws is logged as an error and ends.
  void start(Task task);

  // Waits until every task started so far has ended. For tests and
  // diagnostics.
  void wait_idle();

 private:
  struct Running {
    std::thread thread;
    bool done = false;
  };
  void join_finished();

  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Running> running_;
};

}  // namespace routes
