#include "routes/list_body.hpp"

#include <utility>

#include "base/logging.hpp"
#include "db/ads.hpp"
#include "db/pool.hpp"

namespace routes {

namespace {

// Above this a list is produced block by block instead of kept whole. Lists
// of ordinary ads (a full page of 2,000, the export of 10,000) stay below
// it and are sent at once with their length; reading ads again by id costs
// a second pass over their rows.
constexpr std::size_t kKeptLimit = 4 * 1024 * 1024;
// The kept text takes its room in the answers' budget a step ahead, and
// only while the budget is within this share of its limit.
constexpr std::size_t kKeptStep = 64 * 1024;
constexpr double kKeptShare = 0.5;
// What one block of a produced list holds, a row or two more at most.
constexpr std::size_t kBlockSize = 256 * 1024;

// Writes the kept part, then the unwritten ads a block at a time.
class RereadAds final : public http::BlockProducer {
 public:
  RereadAds(ListLayout layout, db::DbPool& pool, std::string kept,
            std::vector<std::int64_t> unwritten)
      : layout_(std::move(layout)),
        pool_(pool),
        kept_(std::move(kept)),
        unwritten_(std::move(unwritten)) {}

  http::Produced next(std::string& out) override {
    if (!kept_sent_) {
      kept_sent_ = true;
      out = std::move(kept_);
      return http::Produced::More;
    }
    auto conn = pool_.get();
    if (!conn) return failed("no connection: " + conn.error().text);
    auto by_id = db::AdsById::prepare(**conn);
    if (!by_id) return failed(by_id.error().text);
    while (next_ < unwritten_.size() && out.size() < kBlockSize) {
      auto ad = by_id->read(unwritten_[next_++]);
      // Removed, or no longer readable, since the list was read.
      if (!ad || !*ad) continue;
      // The kept part holds the first ad, so a separator always belongs.
      out += layout_.separator;
      layout_.append(out, **ad);
    }
    if (next_ < unwritten_.size()) return http::Produced::More;
    out += layout_.closing;
    return http::Produced::Done;
  }

 private:
  static http::Produced failed(const std::string& why) {
    logging::target("morvi_core::routes")->error("a list answer was cut short: {}", why);
    return http::Produced::Failed;
  }

  ListLayout layout_;
  db::DbPool& pool_;
  std::string kept_;
  bool kept_sent_ = false;
  std::vector<std::int64_t> unwritten_;
  std::size_t next_ = 0;
};

}  // namespace

ListBody::ListBody(ListLayout layout, db::DbPool& pool)
    : layout_(std::move(layout)), pool_(pool), text_(layout_.opening) {}

void ListBody::add(const models::Ad& ad) {
  if (unwritten_.empty() &&
      (count_ == 0 ||
       (text_.size() < kKeptLimit && kept_room_->grow_to(text_.size() + kKeptStep, kKeptShare)))) {
    if (count_ > 0) text_ += layout_.separator;
    layout_.append(text_, ad);
  } else {
    unwritten_.push_back(ad.id);
  }
  ++count_;
}

ListBody::Answer ListBody::finish() && {
  if (unwritten_.empty()) {
    text_ += layout_.closing;
    return {std::move(text_), std::move(kept_room_)};
  }
  return {http::ProducedBody{std::make_shared<RereadAds>(std::move(layout_), pool_,
                                                         std::move(text_), std::move(unwritten_))},
          std::move(kept_room_)};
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
  return answer;
}

}  // namespace routes
