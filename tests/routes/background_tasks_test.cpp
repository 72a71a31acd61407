#include "routes/background_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(BackgroundTasks, WaitIdleWaitsForEveryTaskStarted) {
  routes::BackgroundTasks tasks;
  std::atomic<int> finished{0};
  for (int i = 0; i < 20; ++i) {
    tasks.start([&](const std::atomic<bool>&) {
      std::this_thread::sleep_for(1ms);
      ++finished;
    });
  }
  tasks.wait_idle();
  EXPECT_EQ(finished, 20);

  tasks.start([&](const std::atomic<bool>&) { ++finished; });  // finished threads are reaped
  tasks.wait_idle();
  EXPECT_EQ(finished, 21);
}

// A task that runs until it is told to give up would keep the test from
// ending if the owner did not tell it.
TEST(BackgroundTasks, OwnerGoingAbandonsAndJoinsRunningTasks) {
  std::atomic<bool> started{false};
  std::atomic<bool> saw_abandon{false};
  {
    routes::BackgroundTasks tasks;
    tasks.start([&](const std::atomic<bool>& abandoned) {
      started = true;
      while (!abandoned) std::this_thread::sleep_for(1ms);
      saw_abandon = true;
    });
    while (!started) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(saw_abandon);
}

TEST(BackgroundTasks, ThrowingTaskEndsAlone) {
  routes::BackgroundTasks tasks;
  std::atomic<bool> other_ran{false};
  tasks.start([](const std::atomic<bool>&) { throw std::runtime_error("boom"); });
  tasks.start([](const std::atomic<bool>&) { throw 42; });
  tasks.start([&](const std::atomic<bool>&) { other_ran = true; });
  tasks.wait_idle();
  EXPECT_TRUE(other_ran);
}

}  // namespace
