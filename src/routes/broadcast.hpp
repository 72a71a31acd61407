#pragma once
// A broadcast channel of text lines. Every line sent reaches every receiver
// that existed when it was sent, in sending order. The channel holds only the
// most recent `capacity` lines: a receiver that falls further behind is told
// once how many lines it lost and goes on with the oldest line still held.
// A receiver is asked for one item at a time and answers through a callback,
// at once when an item is ready, or later on the sending thread; so a stream
// can be fed from it without a thread or a timer of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace routes {

struct BroadcastItem {
  enum class Kind {
    Line,    // `line` holds the text
    Lost,    // `lost` lines were dropped before this receiver read them
    Closed,  // the sender is gone and every held line has been read
  };
  Kind kind = Kind::Line;
  std::string line;
  std::uint64_t lost = 0;
};

class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&&) noexcept;
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  ~BroadcastReceiver();  // cancels

  // Asks for the next item; `deliver` is called exactly once with it, unless
  // the request is cancelled first. One request at a time.
  void next(std::function<void(BroadcastItem)> deliver);
  // Drops the pending request: its callback is not called, except by a
  // delivery already under way on another thread.
  void cancel();

 private:
  friend class BroadcastSender;
  struct Channel;
  struct Cursor;
  BroadcastReceiver(std::shared_ptr<Channel> channel, std::shared_ptr<Cursor> cursor);

  std::shared_ptr<Channel> channel_;
  std::shared_ptr<Cursor> cursor_;
};

class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity);
  BroadcastSender(const BroadcastSender&) = delete;
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  // Closes the channel: receivers read what is held, then Closed.
  ~BroadcastSender();

  void send(std::string line);
  // A receiver that sees the lines sent from now on.
  BroadcastReceiver subscribe();

 private:
  std::shared_ptr<BroadcastReceiver::Channel> channel_;
};

}  // namespace routes
