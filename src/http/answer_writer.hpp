#pragma once
// Writing answers: the status line and header block, then the body as its
// kind asks (a string at once, a file in pieces, a produced answer block by
// block, a stream as its blocks come), each write bounded by the write
// time-out.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/answer_memory.hpp"
#include "http/compressed_files.hpp"
#include "http/server.hpp"
#include "http/session_parts.hpp"

namespace http {

class AnswerWriter {
 public:
  // `stopping` turns true when the server drains: open streams end then.
  AnswerWriter(const ServerLimits& limits, asio::thread_pool& blocking,
               const std::atomic<bool>& stopping);

  // Writes `response`; true when the connection may be reused. `head` sends
  // the head alone, `gzip` compresses what is worth compressing.
  asio::awaitable<bool> write(Stream& stream, SessionControl& control, Response& response,
                              unsigned version, bool head, bool keep_alive, bool gzip);

 private:
  asio::awaitable<bool> write_file(Stream& stream, std::string out, const FileBody& file, bool head,
                                   bool gzip, bool chunked);
  asio::awaitable<bool> write_stream(Stream& stream, SessionControl& control, std::string out,
                                     const StreamBody& body, bool head, bool chunked);
  // `kept`: the room of what the answer's handler kept, which goes out
  // with the first block.
  asio::awaitable<bool> write_produced(Stream& stream, std::string out, const ProducedBody& body,
                                       std::shared_ptr<AnswerHold> kept, bool head, bool gzip,
                                       bool chunked);
  asio::awaitable<bool> room_for_block(Stream& stream, AnswerHold& room);
  template <class Buffers>
  asio::awaitable<bool> send(Stream& stream, const Buffers& buffers);
  enum class FileSent { whole, cut, not_supported };
  asio::awaitable<FileSent> send_file(Stream& stream, std::string& out, const FileBody& file,
                                      std::uint64_t& sent);
  bool send_small_file(Stream& stream, std::string& out, const FileBody& file, std::uint64_t& sent);
  std::shared_ptr<const std::string> gzip_file(const FileBody& file);

  const ServerLimits& limits_;
  asio::thread_pool& blocking_;
  const std::atomic<bool>& stopping_;
  CompressedFiles compressed_files_;
};

}  // namespace http
