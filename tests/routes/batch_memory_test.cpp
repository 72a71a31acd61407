// The room parsed batches share: limits, waits that end, and the order of
// the requests that wait.

#include "routes/batch_memory.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using routes::BatchMemory;

namespace {

void wait_for_waiting(const BatchMemory& memory, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (memory.waiting() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(memory.waiting(), count);
}

TEST(BatchMemory, HoldsWithinTheLimitAndGivesBack) {
  BatchMemory memory(100, 0ms);
  {
    auto first = memory.take(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(memory.take(41));
    auto second = memory.take(40);
    ASSERT_TRUE(second);
    EXPECT_EQ(memory.held(), 100u);
    first->shrink_to(10);
    EXPECT_TRUE(memory.take(50));
  }
  EXPECT_EQ(memory.held(), 0u);
  // More than the whole limit, once nothing else is held.
  auto large = memory.take(1000);
  ASSERT_TRUE(large);
  EXPECT_FALSE(memory.take(1));
}

// A small request that would fit waits behind a larger one that came first,
// so that a large batch is never starved by small ones.
TEST(BatchMemory, WaitingRequestsTakeRoomInTheOrderTheyCame) {
  BatchMemory memory(100, 120s);
  auto held = memory.take(60);
  ASSERT_TRUE(held);
  auto large = std::async(std::launch::async, [&] { return memory.take(80).has_value(); });
  wait_for_waiting(memory, 1);
  auto small = std::async(std::launch::async, [&] { return memory.take(10).has_value(); });
  wait_for_waiting(memory, 2);
  held.reset();
  EXPECT_TRUE(large.get());
  EXPECT_TRUE(small.get());
}

}  // namespace
