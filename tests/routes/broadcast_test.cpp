/*
 * Tests a channel in which one sender hands each line to every subscribed receiver. A receiver
 * asks for one item at a time with next and a callback: the callback runs at once if an item is
 * held, or later when send delivers one, unless cancel withdraws the request. Items are Line, Lost
 * or Closed. A receiver that falls more than the sender's capacity behind gets a single Lost item
 * with the count dropped, and destroying the sender delivers what is held, then Closed.
 */
#include "routes/broadcast.hpp"

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using routes::BroadcastItem;
using Kind = BroadcastItem::Kind;

// The item a receiver has ready now, or nullopt when it would have to wait
// (the request is then cancelled again).
std::optional<BroadcastItem> ready_item(routes::BroadcastReceiver& receiver) {
  // When an item is held the callback runs inside next. Otherwise the request is cancelled, so a
  // later send cannot write to got after this returns.
  std::optional<BroadcastItem> got;
  receiver.next([&](BroadcastItem item) { got = std::move(item); });
  if (!got) receiver.cancel();
  return got;
}

std::vector<std::string> ready_lines(routes::BroadcastReceiver& receiver) {
  std::vector<std::string> lines;
  // Stops at the first request that would have to wait.
  while (auto item = ready_item(receiver)) {
    EXPECT_EQ(item->kind, Kind::Line);
    lines.push_back(item->line);
  }
  return lines;
}

TEST(Broadcast, EveryReceiverGetsTheLinesSentSinceItSubscribedInOrder) {
  routes::BroadcastSender sender(256);
  // A line sent before subscribing is never seen; a receiver starts with the next send.
  sender.send("before");
  auto early = sender.subscribe();
  sender.send("one");
  auto late = sender.subscribe();
  sender.send("two");
  EXPECT_EQ(ready_lines(early), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ready_lines(late), (std::vector<std::string>{"two"}));
}

TEST(Broadcast, AWaitingRequestIsAnsweredByTheNextLine) {
  routes::BroadcastSender sender(256);
  auto receiver = sender.subscribe();
  std::optional<BroadcastItem> got;
  receiver.next([&](BroadcastItem item) { got = std::move(item); });
  EXPECT_FALSE(got);
  sender.send("line");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, Kind::Line);
  EXPECT_EQ(got->line, "line");
}

TEST(Broadcast, AReceiverThatFellBehindIsToldOnceHowManyItLost) {
  routes::BroadcastSender sender(4);
  auto slow = sender.subscribe();
  for (int i = 0; i < 10; ++i) sender.send(fmt::format("line {}", i));
  auto notice = ready_item(slow);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, Kind::Lost);
  EXPECT_EQ(notice->lost, 6u);
  EXPECT_EQ(ready_lines(slow), (std::vector<std::string>{"line 6", "line 7", "line 8", "line 9"}));
}

TEST(Broadcast, ClosingDeliversWhatIsHeldThenClosed) {
  std::optional<BroadcastItem> waiting_got;
  std::optional<routes::BroadcastReceiver> behind;
  std::optional<routes::BroadcastReceiver> waiting;
  {
    routes::BroadcastSender sender(256);
    behind.emplace(sender.subscribe());
    // Waiting takes its line so its next request must wait, while behind keeps its line. When the
    // sender goes, waiting's callback gets Closed, and behind reads held and then Closed.
    waiting.emplace(sender.subscribe());
    sender.send("held");
    ASSERT_TRUE(ready_item(*waiting));
    waiting->next([&](BroadcastItem item) { waiting_got = std::move(item); });
  }
  ASSERT_TRUE(waiting_got);
  EXPECT_EQ(waiting_got->kind, Kind::Closed);
  EXPECT_EQ(ready_item(*behind)->line, "held");
  EXPECT_EQ(ready_item(*behind)->kind, Kind::Closed);
}

TEST(Broadcast, ACancelledRequestIsNeverAnswered) {
  routes::BroadcastSender sender(256);
  bool called = false;
  {
    auto dropped = sender.subscribe();
    dropped.next([&](BroadcastItem) { called = true; });
  }  // a receiver that goes away cancels its request
  auto cancelled = sender.subscribe();
  cancelled.next([&](BroadcastItem) { called = true; });
  // After cancel the line stays queued, and the next request reads it.
  cancelled.cancel();
  sender.send("line");
  EXPECT_FALSE(called);
  EXPECT_EQ(ready_lines(cancelled), std::vector<std::string>{"line"});
}

// Senders on several threads and a receiver that asks again from inside its
// callback: every line arrives once, each sender's lines in their order.
TEST(Broadcast, LinesFromManyThreadsArriveOnceAndInEachSendersOrder) {
  constexpr int kSenders = 4;
  constexpr int kLines = 2000;
  // Capacity equals all 8000 lines sent, so no Lost item comes however far the receiver lags.
  routes::BroadcastSender sender(kSenders * kLines);
  auto receiver = sender.subscribe();
  std::vector<std::vector<int>> seen(kSenders);
  std::promise<void> all_seen;
  int count = 0;
  // The callback asks again from inside itself, and the promise is set only after the last of 4 ×
  // 2000 lines.
  std::function<void(BroadcastItem)> on_item = [&](BroadcastItem item) {
    ASSERT_EQ(item.kind, Kind::Line);
    const auto dot = item.line.find('.');
    // Each line is sender.index, split at the dot into the sender's slot and its index.
    seen[std::stoi(item.line.substr(0, dot))].push_back(std::stoi(item.line.substr(dot + 1)));
    if (++count == kSenders * kLines) {
      all_seen.set_value();
    } else {
      receiver.next(on_item);
    }
  };
  receiver.next(on_item);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kLines; ++i) sender.send(fmt::format("{}.{}", s, i));
    });
  }
  for (auto& t : threads) t.join();
  all_seen.get_future().wait();
  for (const auto& lines : seen) {
    ASSERT_EQ(lines.size(), std::size_t{kLines});
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[i], i);
  }
}

}  // namespace
