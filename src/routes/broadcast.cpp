#include "routes/broadcast.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace routes {

struct BroadcastReceiver::Cursor {
  std::uint64_t next = 0;  // sequence number of the next line to read
  std::function<void(BroadcastItem)> pending;
};

struct BroadcastReceiver::Channel {
  explicit Channel(std::size_t cap) : capacity(cap) {}

  using Delivery = std::pair<std::function<void(BroadcastItem)>, BroadcastItem>;

  // Requires the lock. The next item for `cursor`, if one is ready.
  std::optional<BroadcastItem> take(Cursor& cursor) const {
    const std::uint64_t oldest = sent - held.size();
    if (cursor.next < oldest) {
      BroadcastItem lost_notice{BroadcastItem::Kind::Lost, {}, oldest - cursor.next};
      cursor.next = oldest;
      return lost_notice;
    }
    if (cursor.next < sent) {
      return BroadcastItem{BroadcastItem::Kind::Line, held[cursor.next++ - oldest], 0};
    }
    if (closed) return BroadcastItem{BroadcastItem::Kind::Closed, {}, 0};
    return std::nullopt;
  }

  // Requires the lock. Answers every waiting receiver that now has an item;
  // the caller runs the deliveries after unlocking.
  std::vector<Delivery> answer_waiting() {
    std::vector<Delivery> ready;
    for (auto& cursor : waiting) {
      if (auto item = take(*cursor)) {
        ready.emplace_back(std::exchange(cursor->pending, nullptr), std::move(*item));
      }
    }
    std::erase_if(waiting, [](const auto& cursor) { return !cursor->pending; });
    return ready;
  }

  // NOLINTNEXTLINE(performance-unnecessary-value-param): each item is moved out.
  static void run(std::vector<Delivery> deliveries) {
    for (auto& [deliver, item] : deliveries) deliver(std::move(item));
  }

  const std::size_t capacity;
  std::mutex mutex;
  std::deque<std::string> held;  // the most recent lines, oldest first
  std::uint64_t sent = 0;        // lines sent so far; the next one's sequence number
  bool closed = false;
  std::vector<std::shared_ptr<Cursor>> waiting;  // receivers with a pending request
};

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<Channel> channel,
                                     std::shared_ptr<Cursor> cursor)
    : channel_(std::move(channel)), cursor_(std::move(cursor)) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&&) noexcept = default;

BroadcastReceiver::~BroadcastReceiver() {
  if (channel_) cancel();
}

void BroadcastReceiver::next(std::function<void(BroadcastItem)> deliver) {
  std::unique_lock lock(channel_->mutex);
  auto item = channel_->take(*cursor_);
  if (!item) {
    cursor_->pending = std::move(deliver);
    channel_->waiting.push_back(cursor_);
    return;
  }
  lock.unlock();
  deliver(std::move(*item));
}

void BroadcastReceiver::cancel() {
  std::function<void(BroadcastItem)> dropped;
  std::lock_guard lock(channel_->mutex);
  dropped = std::exchange(cursor_->pending, nullptr);
  std::erase(channel_->waiting, cursor_);
  // `dropped` (and what it holds) goes after the lock is released.
}

BroadcastSender::BroadcastSender(std::size_t capacity)
    : channel_(std::make_shared<BroadcastReceiver::Channel>(capacity)) {}

BroadcastSender::~BroadcastSender() {
  std::unique_lock lock(channel_->mutex);
  channel_->closed = true;
  auto ready = channel_->answer_waiting();
  lock.unlock();
  BroadcastReceiver::Channel::run(std::move(ready));
}

void BroadcastSender::send(std::string line) {
  std::unique_lock lock(channel_->mutex);
  channel_->held.push_back(std::move(line));
  ++channel_->sent;
  if (channel_->held.size() > channel_->capacity) channel_->held.pop_front();
  auto ready = channel_->answer_waiting();
  lock.unlock();
  BroadcastReceiver::Channel::run(std::move(ready));
}

BroadcastReceiver BroadcastSender::subscribe() {
  auto cursor = std::make_shared<BroadcastReceiver::Cursor>();
  std::lock_guard lock(channel_->mutex);
  cursor->next = channel_->sent;
  return BroadcastReceiver(channel_, std::move(cursor));
}

}  // namespace routes
