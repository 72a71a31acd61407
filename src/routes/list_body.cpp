#include "routes/list_body.hpp"

#include <atomic>
#include <future>
#include <utility>

#include "base/logging.hpp"
#include "db/ads.hpp"
#include "db/pool.hpp"

namespace routes {

namespace {

// Above this a list is produced block by block instead of kept whole. Lists
// of ordinary ads (a full page of 2,000, the export of 10,000) stay below
// it and are sent at once with their length; an ad list past it reads the
// rows past it twice (once to know they map, once to write them).
constexpr std::size_t kKeptLimit = 4 * 1024 * 1024;
// The kept text takes its room in the answers' budget a step ahead, and
// only while the budget is within this share of its limit.
constexpr std::size_t kKeptStep = 64 * 1024;
constexpr double kKeptShare = 0.5;
// What one block of a produced list holds, a row or two more at most.
constexpr std::size_t kBlockSize = 256 * 1024;
// The room a block read ahead takes in the answers' budget.
constexpr std::size_t kBlockRoom = kBlockSize + 64 * 1024;
// How much text a list to be compressed hands to the compression at a time.
constexpr std::size_t kSlice = 256 * 1024;

// Writes the kept part, then the unwritten ads a block at a time. Each
// block is read on a thread of its own while the ones before are compressed
// (when the client takes gzip) and sent, so reading, compressing and sending
// overlap as in a pipe; at most one block waits, read ahead, and only while
// the answers' budget has room for it. The connection for a block is
// borrowed before its thread starts and given back when the block is read,
// so that ending the answer early waits at most for one ad.
class RereadAds final : public http::BlockProducer {
 public:
  // With `gzip`, the kept part has been handed to it, and each block goes
  // on with its stream.
  RereadAds(ListLayout layout, db::DbPool& pool, const StoreGeneration& generation,
            std::uint64_t generation_before, std::string kept, std::vector<std::int64_t> unwritten,
            std::unique_ptr<http::GzipAlong> gzip)
      : layout_(std::move(layout)),
        pool_(pool),
        generation_(generation),
        generation_before_(generation_before),
        kept_(std::move(kept)),
        unwritten_(std::move(unwritten)),
        gzip_(std::move(gzip)) {}

  ~RereadAds() override {
    abandoned_ = true;
    if (ahead_.valid()) ahead_.wait();
  }
  RereadAds(const RereadAds&) = delete;
  RereadAds& operator=(const RereadAds&) = delete;

  http::Produced next(std::string& out) override {
    if (!kept_sent_) {
      kept_sent_ = true;
      read_ahead();
      if (!gzip_) {
        out = std::move(kept_);
        return http::Produced::More;
      }
      out = gzip_->take_ready();
      count_compressing();
      return http::Produced::More;
    }
    Block block = ahead_.valid() ? ahead_.get() : read_now();
    // The server's room for this block counts it from here.
    ahead_room_.shrink_to(0);
    if (block.produced == http::Produced::More) read_ahead();
    if (block.produced == http::Produced::Failed) return block.produced;
    if (gzip_) {
      gzip_->add(std::move(block.text));
      out += block.produced == http::Produced::Done ? gzip_->finish() : gzip_->take_ready();
      count_compressing();
    } else if (out.empty()) {
      out = std::move(block.text);
    } else {
      out += block.text;
    }
    return block.produced;
  }

 private:
  struct Block {
    std::string text;
    http::Produced produced = http::Produced::Failed;
  };

  // Starts reading the next block, when the answers' budget has room for
  // it besides the block on its way out; otherwise the block is read when
  // it is asked for, in the room the server takes for it.
  void read_ahead() {
    if (!ahead_room_.grow_to(kBlockRoom)) return;
    auto conn = pool_.get();
    if (!conn) {
      std::promise<Block> failed;
      failed.set_value(cut("no connection: " + conn.error().text));
      ahead_ = failed.get_future();
      return;
    }
    ahead_ = std::async(std::launch::async, [this, conn = std::move(*conn)]() mutable {
      const db::DbConnection held = std::move(conn);  // given back once the block is read
      return make_block(*held);
    });
  }

  Block read_now() {
    auto conn = pool_.get();
    if (!conn) return cut("no connection: " + conn.error().text);
    return make_block(**conn);
  }

  Block make_block(db::Connection& conn) {
    Block block;
    auto read = read_block(conn, block.text);
    // Checked once the block's reads have begun: a reset that had emptied
    // the store before they began has moved the generation by now.
    if (generation_.reset_since(generation_before_)) return cut("the store was reset");
    if (!read) {
      if (layout_.faults == ReadFaults::Cut) return cut(read.error().text);
      next_ = unwritten_.size();  // the export ends early
    }
    if (abandoned_) return Block{};  // nobody takes it
    block.produced = http::Produced::More;
    if (next_ == unwritten_.size()) {
      block.text += layout_.closing;
      block.produced = http::Produced::Done;
    }
    return block;
  }

  // Appends the next block's ads, read in one transaction. Ads removed since
  // the list was read are left out, and so, for the export, are rows that no
  // longer map; any other fault is returned.
  db::DbResult<void> read_block(db::Connection& conn, std::string& out) {
    auto snapshot = db::Transaction::begin(conn, db::Transaction::Mode::Deferred);
    if (!snapshot) return snapshot.error();
    auto by_id = db::AdsById::prepare(conn, layout_.columns);
    if (!by_id) return by_id.error();
    while (next_ < unwritten_.size() && out.size() < kBlockSize && !abandoned_) {
      auto found = by_id->read_into(unwritten_[next_], ad_);
      if (!found) {
        const bool unreadable_row = found.error().code == 0;
        if (!unreadable_row || layout_.faults == ReadFaults::Cut) return found.error();
      }
      ++next_;
      if (!found || !*found) continue;
      // The kept part holds the first ad, so a separator always belongs.
      out += layout_.separator;
      layout_.append(out, ad_);
    }
    return {};
  }

  // Blocks handed to the compression and bytes not yet sent are held
  // besides the block on its way out.
  void count_compressing() {
    compressing_room_.shrink_to(0);
    compressing_room_.count(gzip_->held());
  }

  static Block cut(const std::string& why) {
    logging::target("morvi_core::routes")->error("a list answer was cut short: {}", why);
    return Block{};
  }

  ListLayout layout_;
  db::DbPool& pool_;
  const StoreGeneration& generation_;
  std::uint64_t generation_before_;
  std::string kept_;
  bool kept_sent_ = false;
  std::vector<std::int64_t> unwritten_;
  std::size_t next_ = 0;
  models::Ad ad_;                // each ad read in turn, reusing the texts' storage
  http::AnswerHold ahead_room_;  // the room of the block read ahead
  std::atomic<bool> abandoned_{false};
  std::unique_ptr<http::GzipAlong> gzip_;  // null when the client takes the list plain
  http::AnswerHold compressing_room_;
  // Declared last: waited for before the members its thread uses go.
  std::future<Block> ahead_;
};

}  // namespace

ListBody::ListBody(ListLayout layout, db::DbPool& pool, const StoreGeneration& generation,
                   http::Coding coding)
    : layout_(std::move(layout)),
      pool_(pool),
      generation_(generation),
      generation_before_(generation.current()),
      coding_(coding),
      text_(layout_.opening) {}

bool ListBody::full() {
  if (!unwritten_.empty()) return true;
  if (count_ == 0) return false;
  return kept_size() >= kKeptLimit || !kept_room_->grow_to(kept_size() + kKeptStep, kKeptShare);
}

void ListBody::add(const models::Ad& ad) {
  if (full()) return add_unread(ad.id);
  if (count_ > 0) text_ += layout_.separator;
  layout_.append(text_, ad);
  ++count_;
  if (coding_ == http::Coding::Gzip && text_.size() >= kSlice) compress_text();
}

void ListBody::compress_text() {
  if (!along_) along_ = std::make_unique<http::GzipAlong>();
  handed_ += text_.size();
  along_->add(std::exchange(text_, std::string()));
}

void ListBody::add_unread(std::int64_t id) {
  unwritten_.push_back(id);
  ++count_;
}

// A whole list that was not compressed as it was read is left to the
// server, which compresses it if it is worth it.
ListBody::Answer ListBody::finish() && {
  if (unwritten_.empty()) {
    text_ += layout_.closing;
    if (!along_) return {std::move(text_), std::move(kept_room_)};
    compress_text();
    std::string compressed = along_->finish();
    return {std::move(compressed), std::move(kept_room_), true};
  }
  const bool gzip = coding_ == http::Coding::Gzip;
  if (gzip) compress_text();
  return {http::ProducedBody{std::make_shared<RereadAds>(std::move(layout_), pool_, generation_,
                                                         generation_before_, std::move(text_),
                                                         std::move(unwritten_), std::move(along_))},
          std::move(kept_room_), gzip};
}

http::Response list_response(ListBody::Answer body, std::string content_type) {
  http::Response answer;
  if (auto* text = std::get_if<std::string>(&body.body)) {
    answer.body = std::move(*text);
  } else {
    answer.body = std::move(std::get<http::ProducedBody>(body.body));
  }
  answer.held = std::move(body.held);
  answer.headers.add("Content-Type", std::move(content_type));
  if (body.gzip) http::mark_gzip(answer);
  return answer;
}

}  // namespace routes
