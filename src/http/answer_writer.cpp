#include "http/answer_writer.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

// g++ 12 at -O3 takes Asio's coroutine frames, which its own operator new
// allocates and frees with std::free, for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "http/answer_memory.hpp"
#include "http/body_framing.hpp"
#include "http/compression.hpp"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::size_t kFileChunk = 64 * 1024;
// Files up to this size leave with their head in one write.
constexpr std::uint64_t kCopiedFileLimit = 64 * 1024;
// What one call may hand the kernel of a file sent as it is stored.
constexpr std::uint64_t kFileSendLimit = 1 << 30;
// The room a produced block takes before it is made: a block of a list is
// 256 KiB, and a row or two more.
constexpr std::uint64_t kBlockRoom = 320 * 1024;
// How often a produced answer looks for room while the budget is short.
constexpr std::chrono::milliseconds kFirstRoomWait{5};
constexpr std::chrono::milliseconds kLastRoomWait{200};

std::shared_ptr<spdlog::logger> server_log() {
  return logging::target("morvi_core::http");
}

// Files up to this size are compressed in one piece, and their compressed
// forms kept within the budget.
constexpr std::uint64_t kWholeFileGzipLimit = 256 * 1024;
constexpr std::size_t kCompressedFileBudget = 8 * 1024 * 1024;

// The region of a file as a string; nullopt (logged) when it cannot be read.
std::optional<std::string> read_whole(const FileBody& file) {
  std::string data(static_cast<std::size_t>(file.length), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t got = ::pread(file.file->fd(), data.data() + done, data.size() - done,
                                static_cast<off_t>(file.offset + done));
    if (got <= 0) {
      server_log()->error("cannot read {}: {}", file.path.string(),
                          got < 0 ? std::strerror(errno) : "file shrank");
      return std::nullopt;
    }
    done += static_cast<std::size_t>(got);
  }
  return data;
}

// How the end of a body is marked on the wire.
enum class Framing {
  Length,   // Content-Length (or no body at all)
  Chunked,  // Transfer-Encoding: chunked
  Close,    // the connection closes after the body (HTTP/1.0 streams)
};

// The status line and header block of an answer.
std::string status_and_headers(const Response& response, unsigned version, bool keep_alive,
                               bool gzip, Framing framing, std::uint64_t length) {
  std::string out;
  out.reserve(256);
  fmt::format_to(std::back_inserter(out), "HTTP/{}.{} {} {}\r\n", version / 10, version % 10,
                 response.status,
                 std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(response.status))));
  for (const auto& [name, value] : response.headers.fields()) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (gzip) out += "Content-Encoding: gzip\r\nVary: accept-encoding\r\n";
  if (framing == Framing::Chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (framing == Framing::Length && response.status >= 200 && response.status != 204 &&
             response.status != 304) {
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", length);
  }
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (version < 11) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

// What a streamed answer waits for: the next block, the client leaving, the
// idle interval, or the drain. Lives on the connection's worker.
struct StreamWait {
  explicit StreamWait(Executor e) : wake(std::move(e)) {}
  asio::steady_timer wake;
  std::optional<std::optional<std::string>> delivered;  // a block, or the end
  bool client_gone = false;
  bool watching = false;
};

// A read that completes when the client closes; anything the client sends
// while a stream is open is ignored. It reads the socket itself, outside
// the stream's time-outs, which are the writes' while a stream is open.
asio::awaitable<void> watch_client(Stream& stream, std::shared_ptr<StreamWait> wait) {
  std::array<char, 512> ignored;
  for (;;) {
    auto [ec, n] = co_await stream.socket().async_read_some(asio::buffer(ignored), kAsTuple);
    if (ec) {
      // Cancelled: the stream ended first.
      if (ec != asio::error::operation_aborted) wait->client_gone = true;
      break;
    }
  }
  wait->watching = false;
  wait->wake.cancel();
}

}  // namespace

AnswerWriter::AnswerWriter(const ServerLimits& limits, asio::thread_pool& blocking,
                           const std::atomic<bool>& stopping)
    : limits_(limits),
      blocking_(blocking),
      stopping_(stopping),
      compressed_files_(kCompressedFileBudget) {}

// The whole of a small file, compressed with the thread's deflate state
// (setting up one per answer would cost more than the compression), or the
// form kept for this version of the file; null (logged) when it cannot be
// read.
std::shared_ptr<const std::string> AnswerWriter::gzip_file(const FileBody& file) {
  const auto looked_at = std::chrono::system_clock::now();
  struct stat status {};
  std::optional<FileVersion> version;
  if (file.offset == 0 && ::fstat(file.file->fd(), &status) == 0 &&
      static_cast<std::uint64_t>(status.st_size) == file.length) {
    version = FileVersion::of(status);
    if (auto kept = compressed_files_.find(*version)) return kept;
  }
  const auto whole = read_whole(file);
  if (!whole) return nullptr;
  auto compressed = std::make_shared<const std::string>(http::gzip(*whole));
  if (version) compressed_files_.keep(*version, compressed, looked_at);
  return compressed;
}

// Writes the whole of `buffers`; false when the client is gone or took no
// byte for the write time-out.
template <class Buffers>
asio::awaitable<bool> AnswerWriter::send(Stream& stream, const Buffers& buffers) {
  // Most answers fit in the socket's send buffer: written at once, they
  // need no round through the event loop. The rest, if any, is awaited.
  beast::error_code ec;
  const std::size_t written = stream.socket().write_some(buffers, ec);
  if (ec && ec != asio::error::would_block) co_return false;
  if (written == asio::buffer_size(buffers)) co_return true;
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(written);
  // The time-out is for a write that makes no progress, not for the whole
  // answer: every piece the client takes restarts it.
  while (asio::buffer_size(rest) > 0) {
    stream.expires_after(limits_.write_timeout);
    auto [write_ec, n] = co_await stream.async_write_some(rest, kAsTuple);
    if (write_ec) {
      stream.expires_never();
      co_return false;
    }
    rest.consume(n);
  }
  stream.expires_never();
  co_return true;
}

// String bodies are compressed whole and always carry their length; files
// and streams of unknown compressed length go chunked, or, for HTTP/1.0,
// end by closing the connection.
asio::awaitable<bool> AnswerWriter::write(Stream& stream, SessionControl& control,
                                          Response& response, unsigned version, bool head,
                                          bool keep_alive, bool gzip) {
  gzip = gzip && should_compress(response);
  const bool chunked_ok = version >= 11;
  if (auto* stream_body = std::get_if<StreamBody>(&response.body)) {
    const Framing framing = chunked_ok ? Framing::Chunked : Framing::Close;
    std::string out =
        status_and_headers(response, version, keep_alive && chunked_ok, false, framing, 0);
    const bool reusable =
        co_await write_stream(stream, control, std::move(out), *stream_body, head, chunked_ok);
    co_return reusable&& keep_alive&& chunked_ok;
  }
  if (auto* produced = std::get_if<ProducedBody>(&response.body)) {
    const Framing framing = chunked_ok ? Framing::Chunked : Framing::Close;
    if (framing == Framing::Close) keep_alive = false;
    std::string out = status_and_headers(response, version, keep_alive, gzip, framing, 0);
    const bool written = co_await write_produced(stream, std::move(out), *produced,
                                                 std::move(response.held), head, gzip, chunked_ok);
    co_return written&& keep_alive;
  }
  // A small file to compress is compressed whole, or its kept compressed
  // form is sent.
  if (auto* file = std::get_if<FileBody>(&response.body);
      file && gzip && !head && file->length <= kWholeFileGzipLimit) {
    const auto whole = gzip_file(*file);
    if (!whole) co_return false;
    const std::string out =
        status_and_headers(response, version, keep_alive, true, Framing::Length, whole->size());
    const std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(*whole)};
    co_return co_await send(stream, parts) && keep_alive;
  }
  if (auto* file = std::get_if<FileBody>(&response.body)) {
    const Framing framing = !gzip        ? Framing::Length
                            : chunked_ok ? Framing::Chunked
                                         : Framing::Close;
    if (framing == Framing::Close) keep_alive = false;
    std::string out =
        status_and_headers(response, version, keep_alive, gzip, framing, file->length);
    const bool written =
        co_await write_file(stream, std::move(out), *file, head, gzip, framing == Framing::Chunked);
    co_return written&& keep_alive;
  }
  auto& text = std::get<std::string>(response.body);
  if (gzip) text = http::gzip(text);
  std::string out =
      status_and_headers(response, version, keep_alive, gzip, Framing::Length, text.size());
  const std::string_view body = head ? std::string_view() : std::string_view(text);
  const std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(body)};
  co_return co_await send(stream, parts) && keep_alive;
}

// Streams a region of a file in pieces after the head, compressing on the
// fly when asked.
asio::awaitable<bool> AnswerWriter::write_file(Stream& stream, std::string out,
                                               const FileBody& file, bool head, bool gzip,
                                               bool chunked) {
  if (head) co_return co_await send(stream, asio::buffer(out));
  std::uint64_t sent = 0;  // of the file, when sendfile cannot go on
  if (!gzip) {
    switch (co_await send_file(stream, out, file, sent)) {
      case FileSent::whole:
        co_return true;
      case FileSent::cut:
        co_return false;
      case FileSent::not_supported:
        break;
    }
  }
  std::vector<char> chunk(
      static_cast<std::size_t>(std::min<std::uint64_t>(file.length, kFileChunk)));
  std::optional<GzipEncoder> encoder;
  if (gzip) encoder.emplace();
  std::string encoded;
  std::uint64_t offset = file.offset + sent;
  std::uint64_t remaining = file.length - sent;
  for (;;) {
    std::string_view data;
    if (remaining > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
      const ssize_t got = ::pread(file.file->fd(), chunk.data(), want, static_cast<off_t>(offset));
      if (got <= 0) {
        server_log()->error("cannot read {}: {}", file.path.string(),
                            got < 0 ? std::strerror(errno) : "file shrank");
        co_return false;
      }
      offset += static_cast<std::uint64_t>(got);
      remaining -= static_cast<std::uint64_t>(got);
      data = std::string_view(chunk.data(), static_cast<std::size_t>(got));
    }
    if (encoder) {
      encoded = encoder->compress(data);
      if (remaining == 0) encoded += encoder->finish();
      if (chunked) {
        append_chunk(out, encoded);
        if (remaining == 0) out += kLastChunk;
        data = {};
      } else {
        data = encoded;
      }
    }
    // The head and the first piece go out together.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(data)};
    if (!co_await send(stream, parts)) co_return false;
    out.clear();
    if (remaining == 0) co_return true;
  }
}

// Sends the head and a small file together in one write, the file copied
// through the thread's buffer: for a file of a few pages that costs the
// kernel less than a send and a sendfile. The buffer is not held past this
// call: what the socket does not take at once is left to sendfile, `out`
// keeping what is left of the head and `sent` counting the file's bytes
// sent. False when the client is gone.
bool AnswerWriter::send_small_file(Stream& stream, std::string& out, const FileBody& file,
                                   std::uint64_t& sent) {
  thread_local std::vector<char> copy(kCopiedFileLimit);
  const auto length = static_cast<std::size_t>(file.length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(file.file->fd(), copy.data() + done, length - done,
                                static_cast<off_t>(file.offset + done));
    if (got <= 0) return true;  // sendfile tells what is wrong
    done += static_cast<std::size_t>(got);
  }
  const std::array<asio::const_buffer, 2> parts{asio::buffer(out),
                                                asio::buffer(copy.data(), length)};
  beast::error_code ec;
  const std::size_t written = stream.socket().write_some(parts, ec);
  if (ec && ec != asio::error::would_block) return false;
  const std::size_t head_written = std::min(written, out.size());
  out.erase(0, head_written);
  sent = written - head_written;
  return true;
}

// Sends the head, then the file straight from the page cache, without
// copying it through the process: the head waits (MSG_MORE) to leave with
// the file's first bytes. A file system that cannot do this leaves the rest
// of the file to the caller (not_supported), the head sent, `out` empty and
// `sent` counting the file's bytes sent.
asio::awaitable<AnswerWriter::FileSent> AnswerWriter::send_file(Stream& stream, std::string& out,
                                                                const FileBody& file,
                                                                std::uint64_t& sent) {
  if (file.length <= kCopiedFileLimit) {
    if (!send_small_file(stream, out, file, sent)) co_return FileSent::cut;
    if (out.empty() && sent == file.length) co_return FileSent::whole;
  }
  if (!out.empty()) {
    beast::error_code ec;
    const std::size_t head_sent =
        stream.socket().send(asio::buffer(out), file.length > sent ? MSG_MORE : 0, ec);
    if (ec && ec != asio::error::would_block) co_return FileSent::cut;
    if (head_sent < out.size() &&
        !co_await send(stream, asio::buffer(out.data() + head_sent, out.size() - head_sent))) {
      co_return FileSent::cut;
    }
    out.clear();
  }
  auto offset = static_cast<off_t>(file.offset + sent);
  std::uint64_t remaining = file.length - sent;
  while (remaining > 0) {
    const ssize_t piece = ::sendfile(stream.socket().native_handle(), file.file->fd(), &offset,
                                     static_cast<std::size_t>(std::min(remaining, kFileSendLimit)));
    if (piece > 0) {
      remaining -= static_cast<std::uint64_t>(piece);
      continue;
    }
    if (piece < 0 && errno == EINTR) continue;
    if (piece < 0 && errno == EAGAIN) {
      // The time-out is for a write that makes no progress.
      stream.expires_after(limits_.write_timeout);
      auto [wait_ec] = co_await stream.socket().async_wait(asio::socket_base::wait_write, kAsTuple);
      stream.expires_never();
      if (wait_ec) co_return FileSent::cut;
      continue;
    }
    if (piece < 0 && remaining == file.length - sent && (errno == EINVAL || errno == ENOSYS)) {
      co_return FileSent::not_supported;
    }
    server_log()->error("cannot send {}: {}", file.path.string(),
                        piece < 0 ? std::strerror(errno) : "file shrank");
    co_return FileSent::cut;
  }
  co_return FileSent::whole;
}

// One block of a produced answer and its bytes on the wire.
struct ProducedPiece {
  Produced produced = Produced::Failed;
  std::string wire;
};

// Writes a produced answer block by block after the head: each block is
// made (and compressed) on the blocking pool, so that no server thread
// waits on the store, and sent before the next is made, so that the answer
// never holds more than a block. A producer that fails cuts the answer
// short: the client sees it end without its last chunk or its full length.
asio::awaitable<bool> AnswerWriter::write_produced(Stream& stream, std::string out,
                                                   const ProducedBody& body,
                                                   std::shared_ptr<AnswerHold> kept, bool head,
                                                   bool gzip, bool chunked) {
  if (head) co_return co_await send(stream, asio::buffer(out));
  auto framing = std::make_shared<BodyFraming>(gzip, chunked);
  AnswerHold room;  // the block in the making, then on its way out
  for (;;) {
    if (!co_await room_for_block(stream, room)) co_return false;
    OffloadToPool<ProducedPiece> job{&blocking_, [producer = body.producer, framing] {
                                       ProducedPiece piece;
                                       std::string block;
                                       piece.produced = producer->next(block);
                                       if (piece.produced == Produced::Failed) return piece;
                                       framing->add(block, piece.wire);
                                       if (piece.produced == Produced::Done) {
                                         framing->finish(piece.wire);
                                       }
                                       return piece;
                                     }};
    // Named objects only: g++ 12 can destroy temporaries of a co_await
    // expression twice.
    auto made = asio::async_initiate<const asio::use_awaitable_t<>&,
                                     void(std::exception_ptr, ProducedPiece)>(std::move(job),
                                                                              asio::use_awaitable);
    ProducedPiece piece;
    try {
      piece = co_await std::move(made);
    } catch (const std::exception& e) {
      server_log()->error("a produced answer failed: {}", e.what());
    }
    if (piece.produced == Produced::Failed) co_return false;
    // A block may come out larger than the room asked for it. The text a
    // handler kept for the answer is in its first block now.
    room.count(piece.wire.size());
    kept.reset();
    // The head goes out with the first block.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(piece.wire)};
    if (!co_await send(stream, parts)) co_return false;
    out = std::string();
    room.shrink_to(0);
    if (piece.produced == Produced::Done) co_return true;
  }
}

// Waits until the answers' budget has room for the next block of a
// produced answer; false when none came within the write time-out, or the
// server drains meanwhile: the answer is then cut short.
asio::awaitable<bool> AnswerWriter::room_for_block(Stream& stream, AnswerHold& room) {
  if (room.grow_to(kBlockRoom)) co_return true;
  asio::steady_timer pause(stream.get_executor());
  auto wait = kFirstRoomWait;
  const auto give_up = std::chrono::steady_clock::now() + limits_.write_timeout;
  while (!room.grow_to(kBlockRoom)) {
    if (stopping_ || std::chrono::steady_clock::now() >= give_up) co_return false;
    pause.expires_after(wait);
    co_await pause.async_wait(kAsTuple);
    wait = std::min(wait * 2, kLastRoomWait);
  }
  co_return true;
}

// Writes each block of a stream the moment it comes, and the idle block
// when none came for the interval. Ends when the source ends, the client
// goes away or the server drains; true when the connection may be reused.
asio::awaitable<bool> AnswerWriter::write_stream(Stream& stream, SessionControl& control,
                                                 std::string out, const StreamBody& body, bool head,
                                                 bool chunked) {
  const bool sent = co_await send(stream, asio::buffer(out));
  if (!sent || head) {
    body.source->cancel();
    co_return sent;
  }
  const auto wait = std::make_shared<StreamWait>(control.executor);
  control.interrupt = [wait] { wait->wake.cancel(); };

  wait->watching = true;
  asio::co_spawn(control.executor, watch_client(stream, wait), asio::detached);

  // The source may keep the callback after the stream has ended, even
  // after the server is gone: it holds the stream's state only weakly.
  const auto ask = [&] {
    body.source->next([weak = std::weak_ptr<StreamWait>(wait),
                       executor = control.executor](std::optional<std::string> block) {
      auto waiting = weak.lock();
      if (!waiting) return;
      asio::post(executor, [waiting = std::move(waiting), block = std::move(block)]() mutable {
        waiting->delivered = std::move(block);
        waiting->wake.cancel();
      });
    });
  };
  ask();
  bool ended = false;  // the source ended the stream itself
  for (;;) {
    if (wait->client_gone || stopping_) break;
    if (wait->delivered) {
      auto block = std::move(*wait->delivered);
      wait->delivered.reset();
      if (!block) {
        ended = true;
        break;
      }
      out = std::move(*block);
      ask();
    } else {
      if (body.idle_interval.count() > 0) {
        wait->wake.expires_after(body.idle_interval);
      } else {
        wait->wake.expires_at(asio::steady_timer::time_point::max());
      }
      auto [ec] = co_await wait->wake.async_wait(kAsTuple);
      if (ec) continue;  // woken: look again
      out = body.idle_block;
    }
    if (out.empty()) continue;
    if (chunked) {
      std::string framed;
      append_chunk(framed, out);
      out = std::move(framed);
    }
    if (!co_await send(stream, asio::buffer(out))) {
      wait->client_gone = true;
      break;
    }
  }
  control.interrupt = nullptr;
  if (!ended) body.source->cancel();
  if (!wait->client_gone && chunked) {
    if (!co_await send(stream, asio::buffer(kLastChunk))) wait->client_gone = true;
  }
  // The watching read must finish before the stream can be used again.
  if (wait->watching) {
    beast::error_code ignored;
    stream.socket().cancel(ignored);
    while (wait->watching) {
      wait->wake.expires_at(asio::steady_timer::time_point::max());
      co_await wait->wake.async_wait(kAsTuple);
    }
  }
  co_return !wait->client_gone && ended;
}

}  // namespace http
