#pragma once
// The server layer's own request and answer types. Handlers and file
// services work on these; only src/http/server.cpp knows Beast.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace http {

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // Replaces every field of that name with one.
  void set(std::string_view name, std::string value);
  void erase(std::string_view name);
  // The first value of that name, or nullptr.
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool iequals(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // origin form: path and optional query
  Headers headers;
  std::string body;  // read only for routes that take a JSON body

  std::string_view path() const;   // target before '?'
  std::string_view query() const;  // after '?', without it; empty when none
};

// A file opened by a file service, closed when the last answer naming it
// is gone. The server streams from the very file that was checked.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A region of a file on disk, streamed by the server.
struct FileBody {
  std::filesystem::path path;  // for messages
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::shared_ptr<const OpenFile> file;
};

// Produces the blocks of a streamed answer (an event feed).
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Asks for the next block. `deliver` is called exactly once, from any
  // thread, with the block, or with nullopt when the stream has ended.
  virtual void next(std::function<void(std::optional<std::string>)> deliver) = 0;
  // The client went away or the server is draining: let go of whatever the
  // stream holds. A pending `deliver` may still be called; it is ignored.
  virtual void cancel() = 0;
};

// An answer of unknown length, written block by block as the source yields
// them; never compressed.
struct StreamBody {
  std::shared_ptr<BlockSource> source;
  // Written whenever no block came for `idle_interval` (zero: never).
  std::string idle_block;
  std::chrono::milliseconds idle_interval{0};
};

// What a producer's call to next() gave.
enum class Produced {
  More,    // a block (possibly empty); call again
  Done,    // the last block: the answer is whole
  Failed,  // the answer cannot be completed; the connection is cut short
};

// Makes a large answer block by block, so that it is never held whole. The
// server calls next() on the blocking pool, one call at a time, since it
// may wait (on the store); each call appends the next block to `out`.
class BlockProducer {
 public:
  virtual ~BlockProducer() = default;
  virtual Produced next(std::string& out) = 0;
};

// An answer of unknown length written as its producer makes it: compressed
// on the fly where the client takes gzip, chunked for HTTP/1.1 and ended by
// closing the connection for HTTP/1.0.
struct ProducedBody {
  std::shared_ptr<BlockProducer> producer;
};

class AnswerHold;

struct Response {
  unsigned status = 200;
  Headers headers;
  std::variant<std::string, FileBody, StreamBody, ProducedBody> body;
  // Whether pages of other origins may read the answer at all (CORS).
  bool cross_origin = true;
  // The room the body holds in the answers' memory budget (see
  // answer_memory.hpp), given back once the answer is done with.
  std::shared_ptr<AnswerHold> held = nullptr;

  static Response json(unsigned status, std::string body);
  static Response text(unsigned status, std::string body);  // text/plain; charset=utf-8
  static Response empty(unsigned status);

  // Bytes the body will have on the wire (before compression); nullopt for
  // a stream or a produced body.
  std::optional<std::uint64_t> body_size() const;
};

// Work a handler hands to the blocking pool; the server sends its answer
// when it returns. Anything that may wait (the store, the cloud, a lock)
// runs this way, so that no server thread ever waits.
struct Offload {
  std::function<Response()> work;
};

using Reply = std::variant<Response, Offload>;

}  // namespace http
