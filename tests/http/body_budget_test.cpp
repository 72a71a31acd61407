/*
 * Tests of BodyBudget, a byte total shared by BodyHold objects. A hold takes room as request body
 * bytes arrive and returns it when destroyed. When room runs short, a hold that has not finished
 * reading may be cut off: its on_cut callback runs and its bytes are freed. A hold that has
 * finished reading is kept.
 */
#include "http/body_budget.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using http::BodyBudget;
using http::BodyHold;

TEST(BodyBudget, RoomIsTakenAsBytesArriveAndGivenBackAtTheEnd) {
  BodyBudget budget(1000, 10, 1h);
  {
    BodyHold first(budget);
    EXPECT_TRUE(first.grow_to(600));
    BodyHold second(budget);
    EXPECT_FALSE(second.grow_to(500));
    EXPECT_TRUE(second.grow_to(400));
    EXPECT_EQ(budget.used(), 1000u);
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(BodyBudget, AShortBudgetCutsOffStalledBodiesOnly) {
  BodyBudget budget(1000, 10, 0ms);
  int cuts = 0;
  BodyHold stalled(budget);
  stalled.on_cut([&cuts] { ++cuts; });
  ASSERT_TRUE(stalled.grow_to(500));
  BodyHold whole(budget);
  ASSERT_TRUE(whole.grow_to(400));
  // This body has fully arrived and will not be cut off.
  EXPECT_TRUE(whole.finish_reading());
  std::this_thread::sleep_for(2ms);

  BodyHold flowing(budget);
  // With 900 of 1000 in use, room for 600 comes from cutting off stalled, which frees 500; that
  // leaves 400 plus 600, or 1000, in use.
  EXPECT_TRUE(flowing.grow_to(600));
  EXPECT_EQ(cuts, 1);
  EXPECT_EQ(budget.used(), 1000u);
  // A cut-off body gets no room again, and knows it was cut.
  EXPECT_FALSE(stalled.grow_to(501));
  EXPECT_FALSE(stalled.finish_reading());
  // A body that has all arrived is never cut off.
  EXPECT_TRUE(flowing.finish_reading());
  BodyHold another(budget);
  // The budget is full with a finished body and a flowing body, so there is nothing left to cut
  // off.
  EXPECT_FALSE(another.grow_to(100));
}

TEST(BodyBudget, BodiesThatMoveAreNotCutOff) {
  BodyBudget budget(1000, 10, 1h);
  BodyHold moving(budget);
  ASSERT_TRUE(moving.grow_to(900));
  BodyHold other(budget);
  EXPECT_FALSE(other.grow_to(200));
  // Under the one-hour setting, the refusal above cut nothing, so moving can still grow.
  EXPECT_TRUE(moving.grow_to(950));
  EXPECT_TRUE(moving.finish_reading());
}

}  // namespace
