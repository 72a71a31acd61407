#pragma once
// The body of an answer that lists ads: the ad lists and the export.
//
// A list is read once, in the handler, on the handler's connection; each ad
// is written as its row is read. A small list is kept whole and sent with
// its length, while the answers' memory budget has room for it (half its
// limit at most, so that blocks always find some). Past kKeptLimit, or the
// room, the body keeps only what it has written and
// the ids of the ads still to write, and the rest is produced as the client
// takes it: each block reads its ads again by id, on a connection borrowed
// for that block alone. So an answer holds at most the kept part and one
// block (a row can make either larger), no connection is held while a
// client reads, and nothing is sent before the whole list has been read:
// a row that fails to map still turns an ad list into its error answer.
//
// Read again, an ad is written as it is stored when its block is made: one
// changed since the list was read is written as it now is, one removed or
// no longer readable is left out.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/answer_memory.hpp"
#include "http/message.hpp"
#include "models/ad.hpp"

namespace db {
class DbPool;
}

namespace routes {

// How a list is written.
struct ListLayout {
  std::string opening;         // before the first ad
  std::string_view separator;  // between two ads
  std::string_view closing;    // after the last
  void (*append)(std::string& out, const models::Ad& ad);
};

class ListBody {
 public:
  // `pool` lends the connections of later blocks; it outlives every answer.
  ListBody(ListLayout layout, db::DbPool& pool);

  // The next ad of the list, in order.
  void add(const models::Ad& ad);
  // Ads added so far.
  std::size_t count() const { return count_; }

  // The whole text, or a body produced block by block.
  struct Answer {
    std::variant<std::string, http::ProducedBody> body;
    std::shared_ptr<http::AnswerHold> held;  // the kept text's room
  };
  Answer finish() &&;

 private:
  ListLayout layout_;
  db::DbPool& pool_;
  std::string text_;
  std::shared_ptr<http::AnswerHold> kept_room_ = std::make_shared<http::AnswerHold>();
  std::vector<std::int64_t> unwritten_;
  std::size_t count_ = 0;
};

// A 200 answer with the body and its content type.
http::Response list_response(ListBody::Answer body, std::string content_type);

}  // namespace routes
