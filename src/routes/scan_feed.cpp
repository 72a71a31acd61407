// The scan feed: a server-sent event stream of the scan lines broadcast on
// the shared state, one event per line, with a keep-alive comment whenever
// the feed has been silent for the state's interval. It ends when the
// channel closes, and the server ends it when the client leaves or the
// service shuts down.

#include "json/writer.hpp"
#include "routes/broadcast.hpp"
#include "routes/handlers.hpp"

namespace routes {

namespace {

constexpr const char* kKeepAlive = ": keepalive\n\n";

std::string event_with_line(std::string_view line) {
  std::string block = "data: ";
  json::Writer(block).begin_object().member("line", line).end_object();
  block += "\n\n";
  return block;
}

// A lost-lines notice becomes an event with an empty line; the count is not
// sent.
std::optional<std::string> block_of(const BroadcastItem& item) {
  switch (item.kind) {
    case BroadcastItem::Kind::Line:
      return event_with_line(item.line);
    case BroadcastItem::Kind::Lost:
      return event_with_line("");
    case BroadcastItem::Kind::Closed:
      break;
  }
  return std::nullopt;
}

class ScanFeed : public http::BlockSource {
 public:
  explicit ScanFeed(BroadcastReceiver receiver) : receiver_(std::move(receiver)) {}

  void next(std::function<void(std::optional<std::string>)> deliver) override {
    receiver_.next(
        [deliver = std::move(deliver)](const BroadcastItem& item) { deliver(block_of(item)); });
  }
  void cancel() override { receiver_.cancel(); }

 private:
  BroadcastReceiver receiver_;
};

}  // namespace

Answer scan_feed(AppState& state) {
  http::Response answer;
  answer.headers.add("Content-Type", "text/event-stream");
  answer.headers.add("Cache-Control", "no-cache");
  answer.body = http::StreamBody{std::make_shared<ScanFeed>(state.sse_tx.subscribe()), kKeepAlive,
                                 state.scan_feed_keepalive};
  return answer;
}

}  // namespace routes
