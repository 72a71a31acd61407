#pragma once
// The body of an answer that lists ads: the ad lists and the export.
//
// A list is read once, in the handler, on the handler's connection; each ad
// is written as its row is read. A small list is kept whole and sent with
// its length, while the answers' memory budget has room for it (half its
// limit at most, so that blocks always find some). Past kKeptLimit, or the
// room, the body keeps only what it has written and
// the ids of the ads still to write, and the rest is produced as the client
// takes it: each block reads its ads again by id, in one read transaction
// on a connection borrowed for that block alone, while the block before it
// is sent. So an answer holds at most the kept part and two blocks (a row
// can make any of them larger), no connection is held while a client
// reads, and nothing is sent before the whole list has been read: a row
// that fails to map still turns an ad list into its error answer.
//
// A list the client takes in gzip is compressed as it is read, on threads
// of their own (http::GzipAlong), once it passes a slice (kSlice): a long
// list is then kept compressed, and reading and compressing overlap, as they
// do in its blocks. A shorter list is left to the server to compress.
//
// Read again, an ad is written as it is stored when its block is made: one
// changed since the list was read is written as it now is, one removed is
// left out. A list that can no longer be written exactly is cut short (the
// server ends the answer without its end, see http::Produced::Failed):
// after a reset of the store since the list was read, whose ids may now name
// other ads, and, for the ad lists, on an engine error or a row that no
// longer maps. The export, which leaves unreadable rows out and ends early
// on an engine error when read whole, does the same in its blocks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/answer_memory.hpp"
#include "http/compression.hpp"
#include "http/gzip_along.hpp"
#include "http/message.hpp"
#include "models/ad.hpp"
#include "routes/store_generation.hpp"

namespace db {
class DbPool;
}

namespace routes {

// What a fault while a block is read does to a list sent in blocks.
enum class ReadFaults {
  Cut,        // any fault cuts the answer short
  SkipOrEnd,  // an unreadable row is left out; an engine error ends the list
};

// How a list is written.
struct ListLayout {
  std::string opening;         // before the first ad
  std::string_view separator;  // between two ads
  std::string_view closing;    // after the last
  void (*append)(std::string& out, const models::Ad& ad);
  ReadFaults faults = ReadFaults::Cut;
  // The columns `append` uses, for reading ads again ("*": all).
  std::string_view columns = "*";
};

class ListBody {
 public:
  // `pool` lends the connections of later blocks; it and `generation`
  // outlive every answer. Made before the list is read: it notes the
  // store's generation. `coding` is how the client takes the answer.
  ListBody(ListLayout layout, db::DbPool& pool, const StoreGeneration& generation,
           http::Coding coding);

  // The next ad of the list, in order.
  void add(const models::Ad& ad);
  // Whether the body keeps no more: an ad added now is kept by id alone.
  bool full();
  // The next ad of the list by its id alone, read when its block is made;
  // only once the body is full.
  void add_unread(std::int64_t id);
  // Ads added so far.
  std::size_t count() const { return count_; }

  // The whole text, or a body produced block by block.
  struct Answer {
    std::variant<std::string, http::ProducedBody> body;
    std::shared_ptr<http::AnswerHold> held;  // the kept text's room
    bool gzip = false;                       // the body is compressed already
  };
  Answer finish() &&;

 private:
  ListLayout layout_;
  db::DbPool& pool_;
  const StoreGeneration& generation_;
  std::uint64_t generation_before_;
  // Hands the text written so far to the compression.
  void compress_text();
  std::size_t kept_size() const { return handed_ + text_.size(); }

  http::Coding coding_;
  std::string text_;  // written and not yet handed to the compression
  std::unique_ptr<http::GzipAlong> along_;
  std::size_t handed_ = 0;  // text handed to the compression
  std::shared_ptr<http::AnswerHold> kept_room_ = std::make_shared<http::AnswerHold>();
  std::vector<std::int64_t> unwritten_;
  std::size_t count_ = 0;
};

// A 200 answer with the body and its content type.
http::Response list_response(ListBody::Answer body, std::string content_type);

}  // namespace routes
