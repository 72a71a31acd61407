#include "http/server.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>

// g++ 12 at -O3 takes Asio's coroutine frames, which its own operator new
// allocates and frees with std::free, for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "http/body_framing.hpp"
#include "http/chunk_lines.hpp"
#include "http/compressed_files.hpp"
#include "http/compression.hpp"
#include "http/cors.hpp"
#include "http/request_head.hpp"
#include "http/timed_stream.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t kJsonBodyLimit = 2'097'152;
constexpr const char* kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr const char* kNoRoomForBody = "Too many request bodies in flight, try again";
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr std::size_t kBodyReadSize = 64 * 1024;
// A chunk-size line with its extensions, and each trailer field.
constexpr std::size_t kChunkLineLimit = 4 * 1024;
// What a connection's read buffer may hold: a whole header and a read past
// it. Only a line that the parser waits to see whole stays in the buffer;
// those lines have limits of their own well below this.
constexpr std::size_t kReadBufferLimit = kHeaderLimit + 2 * kBodyReadSize;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// Store calls may each wait on a lock (up to the busy time-out) or a pool
// borrow (up to 30 s) while they hold a thread: enough threads that the
// pool's eight connections all waiting, plus borrowers waiting their turn,
// leave room for the rest.
constexpr std::size_t kBlockingThreads = 64;

// Each worker thread runs an io_context of its own, and a connection lives
// on one of them for its whole life: no locks or strands on the hot path.
using Executor = asio::io_context::executor_type;
using Stream = TimedStream<Executor>;

// Descriptors kept free of connections for the store, its archive and
// reset, logs and the cloud link.
constexpr rlim_t kSpareDescriptors = 128;
// A connection holds its socket and, while it sends a file, that file.
constexpr rlim_t kDescriptorsPerConnection = 2;

// A string body that grows as its bytes arrive, where Beast's own reserves
// the declared length up front: memory follows what clients have sent, not
// what they have announced.
struct ReceivedStringBody {
  using value_type = std::string;
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t size = asio::buffer_size(buffers);
      const std::size_t old_size = body_.size();
      body_.resize(old_size + size);
      asio::buffer_copy(asio::buffer(body_.data() + old_size, size), buffers);
      return size;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// A body that reads and drops whatever the client sends.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// Runs work on the blocking pool and completes on the caller's executor,
// with the work's exception if it threw.
template <class Result>
struct OffloadToPool {
  asio::thread_pool* pool;
  std::function<Result()> work;

  template <class Handler>
  void operator()(Handler&& handler) {
    auto home = asio::get_associated_executor(handler);
    asio::post(
        *pool, [work = std::move(work), handler = std::forward<Handler>(handler), home]() mutable {
          std::exception_ptr failure;
          Result answer;
          try {
            answer = work();
          } catch (...) {
            failure = std::current_exception();
          }
          asio::post(home,
                     [handler = std::move(handler), failure, answer = std::move(answer)]() mutable {
                       std::move(handler)(failure, std::move(answer));
                     });
        });
  }
};

bool declares_json(const Headers& headers) {
  const std::string* type = headers.find("Content-Type");
  if (!type) return false;
  std::string_view mime(*type);
  mime = mime.substr(0, mime.find(';'));
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.remove_suffix(1);
  const auto slash = mime.find('/');
  if (slash == std::string_view::npos || !iequals(mime.substr(0, slash), "application"))
    return false;
  const auto subtype = mime.substr(slash + 1);
  return iequals(subtype, "json") ||
         (subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json"));
}

// A parse error of the request itself, as opposed to a closed or broken
// connection.
bool is_malformed_request(const beast::error_code& ec) {
  static const auto& http_errors = bhttp::make_error_code(bhttp::error::bad_target).category();
  return ec.category() == http_errors && ec != bhttp::error::end_of_stream &&
         ec != bhttp::error::partial_message;
}

// Feeds the parser the header bytes already read. A header that came whole
// is parsed at once, without the round through the event loop that an
// asynchronous read completing at once would take; otherwise the parser
// is left waiting for more.
beast::error_code parse_buffered_header(bhttp::request_parser<bhttp::empty_body>& parser,
                                        beast::flat_buffer& buffer) {
  beast::error_code ec;
  while (!parser.is_header_done() && buffer.size() > 0) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == bhttp::error::need_more) return {};
    if (ec || used == 0) return ec;
  }
  return ec;
}

// Files up to this size are compressed in one piece, and their compressed
// forms kept within the budget.
constexpr std::uint64_t kWholeFileGzipLimit = 256 * 1024;
constexpr std::size_t kCompressedFileBudget = 8 * 1024 * 1024;

std::shared_ptr<spdlog::logger> server_log();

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

std::shared_ptr<spdlog::logger> server_log() {
  return logging::target("morvi_core::http");
}

}  // namespace

// A live connection, as the drain sees it. Touched only on its own worker.
struct SessionControl {
  explicit SessionControl(Executor e) : executor(std::move(e)) {}
  Executor executor;
  Stream* stream = nullptr;
  Deadline deadline{kNoDeadline};   // enforced by the sweep
  bool idle = false;                // waiting for (the rest of) a request header
  std::function<void()> interrupt;  // set while a streamed answer is open
};

// What a streamed answer waits for: the next block, the client leaving, the
// idle interval, or the drain. Lives on the connection's worker.
struct StreamWait {
  explicit StreamWait(Executor e) : wake(std::move(e)) {}
  asio::steady_timer wake;
  std::optional<std::optional<std::string>> delivered;  // a block, or the end
  bool client_gone = false;
  bool watching = false;
};

// Memory held by request bodies, shared by all connections.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  // Room for `bytes`, or false when it would pass the limit.
  bool take(std::uint64_t bytes) {
    std::uint64_t used = used_.load();
    do {
      if (used + bytes > limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void give_back(std::uint64_t bytes) { used_ -= bytes; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// The room one request body holds in the budget: what has arrived of it,
// given back when the request is done with.
class BodyHold {
 public:
  explicit BodyHold(BodyBudget& budget) : budget_(budget) {}
  ~BodyHold() { budget_.give_back(held_); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;

  // Grows the hold to `size` bytes; false when the budget has no room left.
  bool grow_to(std::uint64_t size) {
    if (size <= held_) return true;
    if (!budget_.take(size - held_)) return false;
    held_ = size;
    return true;
  }

 private:
  BodyBudget& budget_;
  std::uint64_t held_ = 0;
};

// Why a body read ended early, beyond Beast's own errors.
const beast::error_code kNoRoomLeft = asio::error::no_buffer_space;
const beast::error_code kTooSlow = asio::error::timed_out;

// A reply in the making: the answer, whether the connection ends after it,
// and whether a request body may still be arriving.
struct Outcome {
  Response response;
  bool close = false;
  bool unread_body = false;
};

struct Server::Impl {
  Impl(Router r, ServerOptions o)
      : router(std::move(r)),
        options(std::move(o)),
        blocking(blocking_count()),
        acceptor(accept_context),
        room(accept_context),
        sweep_timer(accept_context),
        bodies(options.limits.body_memory) {
    for (std::size_t i = 0; i < worker_count(); ++i) {
      workers.push_back(std::make_unique<asio::io_context>(1));
      work_guards.push_back(asio::make_work_guard(*workers.back()));
    }
  }

  std::size_t worker_count() const {
    return options.worker_threads ? options.worker_threads
                                  : std::max(1u, std::thread::hardware_concurrency());
  }
  std::size_t blocking_count() const {
    return options.blocking_threads ? options.blocking_threads : kBlockingThreads;
  }
  std::size_t connection_cap() const {
    if (options.limits.max_connections) return options.limits.max_connections;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Every connection at the cap may be in a file answer at once and still
    // leave the spare descriptors free.
    const rlim_t usable = files.rlim_cur > 2 * kSpareDescriptors
                              ? files.rlim_cur - kSpareDescriptors
                              : kSpareDescriptors;
    return usable / kDescriptorsPerConnection;
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(Stream stream, std::shared_ptr<SessionControl> control);
  asio::awaitable<std::optional<Outcome>> respond(Stream& stream, beast::flat_buffer& buffer,
                                                  bhttp::request_parser<bhttp::empty_body>& parser,
                                                  Request& request);
  asio::awaitable<std::optional<Outcome>> skip_body(
      Stream& stream, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::empty_body>& parser);
  asio::awaitable<Response> run_handler(const Handler& handler, Request& request);
  template <class Parser, class Progress>
  asio::awaitable<beast::error_code> read_body(Stream& stream, beast::flat_buffer& buffer,
                                               Parser& parser, Progress progress);
  asio::awaitable<void> linger(Stream& stream);
  asio::awaitable<bool> write(Stream& stream, SessionControl& control, Response& response,
                              unsigned version, bool head, bool keep_alive, bool gzip);
  asio::awaitable<bool> write_file(Stream& stream, std::string out, const FileBody& file, bool head,
                                   bool gzip, bool chunked);
  asio::awaitable<bool> write_stream(Stream& stream, SessionControl& control, std::string out,
                                     const StreamBody& body, bool head, bool chunked);
  asio::awaitable<bool> write_produced(Stream& stream, std::string out, const ProducedBody& body,
                                       bool head, bool gzip, bool chunked);
  template <class Buffers>
  asio::awaitable<bool> send(Stream& stream, const Buffers& buffers);
  std::optional<std::string> gzip_file(const FileBody& file);

  void session_ended(const std::shared_ptr<SessionControl>& control) {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(control);
    asio::post(accept_context, [this] {
      room.cancel();
      if (stopping) sweep_timer.cancel();
    });
  }

  // How often the sweep looks for connections past their deadline: a
  // quarter of the shortest time-out, within 10 ms and 1 s.
  std::chrono::milliseconds sweep_interval() const {
    const auto& l = options.limits;
    const auto shortest = std::min({l.idle_timeout, l.header_timeout, l.body_timeout,
                                    l.write_timeout, l.refused_body_wait, l.drain_timeout});
    return std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                                 std::chrono::seconds(1));
  }
  asio::awaitable<void> sweep();

  Router router;
  ServerOptions options;
  CompressedFiles compressed_files{kCompressedFileBudget};
  asio::io_context accept_context{1};
  std::vector<std::unique_ptr<asio::io_context>> workers;
  std::vector<asio::executor_work_guard<Executor>> work_guards;
  std::size_t next_worker = 0;
  asio::thread_pool blocking;
  tcp::acceptor acceptor;
  asio::steady_timer room;  // woken when a connection ends
  asio::steady_timer sweep_timer;
  std::atomic<bool> stopping{false};
  // When the drain gives up on connections that have not ended.
  Deadline drain_end{kNoDeadline};
  BodyBudget bodies;

  std::mutex sessions_mutex;
  std::unordered_set<std::shared_ptr<SessionControl>> sessions;
};

void raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), std::move(options))) {}

Server::~Server() = default;

std::string Server::bind() {
  beast::error_code ec;
  const auto address = asio::ip::make_address(impl_->options.address, ec);
  if (ec) return ec.message();
  const tcp::endpoint endpoint(address, impl_->options.port);
  auto& acceptor = impl_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return ec.message();
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return ec.message();
  if (acceptor.bind(endpoint, ec); ec) {
    acceptor.close();
    return ec.message();
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return ec.message();
  return {};
}

std::uint16_t Server::port() const {
  return impl_->acceptor.local_endpoint().port();
}

void Server::run() {
  auto& impl = *impl_;
  std::vector<std::thread> workers;
  for (auto& context : impl.workers) {
    workers.emplace_back([&context] { context->run(); });
  }
  asio::co_spawn(impl.accept_context, impl.accept_loop(), asio::detached);
  asio::co_spawn(impl.accept_context, impl.sweep(), asio::detached);
  impl.accept_context.run();
  for (auto& t : workers) t.join();
  impl.blocking.join();
}

void Server::stop() {
  auto& impl = *impl_;
  if (impl.stopping.exchange(true)) return;
  impl.drain_end = steady_ticks() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        impl.options.limits.drain_timeout)
                                        .count();
  asio::post(impl.accept_context, [&impl] {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    impl.room.cancel();
    impl.sweep_timer.cancel();
    std::lock_guard lock(impl.sessions_mutex);
    for (const auto& control : impl.sessions) {
      asio::post(control->executor, [control] {
        if (control->idle && control->stream) control->stream->cancel();
        if (control->interrupt) control->interrupt();
      });
    }
    for (auto& guard : impl.work_guards) guard.reset();
  });
}

// Cuts off every connection whose read or write has passed its deadline,
// and once the drain is overdue every connection that waits for its client
// at all; runs until the server has stopped and every connection has ended.
asio::awaitable<void> Server::Impl::sweep() {
  const auto interval = sweep_interval();
  for (;;) {
    sweep_timer.expires_after(interval);
    co_await sweep_timer.async_wait(kAsTuple);
    const std::int64_t now = steady_ticks();
    std::lock_guard lock(sessions_mutex);
    if (stopping && sessions.empty()) break;
    const bool drain_overdue = drain_end.load(std::memory_order_relaxed) <= now;
    for (const auto& control : sessions) {
      if (!drain_overdue && control->deadline.load(std::memory_order_relaxed) > now) continue;
      asio::post(control->executor, [control, drain_overdue] {
        // Looked at again on the connection's own thread: it may have
        // moved on to another operation meanwhile.
        if (control->stream &&
            (drain_overdue || control->deadline.load(std::memory_order_relaxed) <= steady_ticks()))
          control->stream->cancel();
      });
    }
  }
}

asio::awaitable<void> Server::Impl::accept_loop() {
  const std::size_t cap = connection_cap();
  const auto full = [&] {
    std::lock_guard lock(sessions_mutex);
    return sessions.size() >= cap;
  };
  for (;;) {
    // At the cap, new connections wait in the listen backlog.
    while (!stopping && full()) {
      room.expires_after(std::chrono::seconds(1));
      co_await room.async_wait(kAsTuple);
    }
    const Executor executor = workers[next_worker++ % workers.size()]->get_executor();
    auto [ec, socket] = co_await acceptor.async_accept(executor, kAsTuple);
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) co_return;
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
          ec == asio::error::connection_refused)
        continue;
      server_log()->error("accept error: {}", ec.message());
      asio::steady_timer pause(accept_context, std::chrono::seconds(1));
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    // Accepted while the drain began: the socket closes unserved, and no
    // connection joins after the drain has looked at them all.
    if (stopping) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    // Writes are tried at once, without waiting (see send()).
    socket.non_blocking(true, ec);
    auto control = std::make_shared<SessionControl>(executor);
    {
      std::lock_guard lock(sessions_mutex);
      sessions.insert(control);
    }
    asio::co_spawn(executor, serve(Stream(std::move(socket), control->deadline), control),
                   asio::detached);
  }
}

asio::awaitable<void> Server::Impl::serve(Stream stream, std::shared_ptr<SessionControl> control) {
  const auto& limits = options.limits;
  control->stream = &stream;
  beast::flat_buffer buffer(kReadBufferLimit);
  for (;;) {
    if (stopping) break;
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    control->idle = true;
    // Idle until the first byte of a request; from then on its header has
    // a time of its own.
    if (buffer.size() == 0) {
      stream.expires_after(limits.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kBodyReadSize), kAsTuple);
      if (ec) break;
      buffer.commit(n);
    }
    stream.expires_after(limits.header_timeout);
    beast::error_code ec = parse_buffered_header(parser, buffer);
    if (!ec && !parser.is_header_done()) {
      // The drain may have begun while the first bytes were on their way
      // in, when no read was waiting for it to cancel: a header not yet
      // whole is dropped here instead of waited for.
      if (stopping) break;
      auto [read_ec, bytes] = co_await bhttp::async_read_header(stream, buffer, parser, kAsTuple);
      ec = read_ec;
    }
    stream.expires_never();
    control->idle = false;
    if (ec) {
      if (ec == bhttp::error::header_limit || is_malformed_request(ec)) {
        Response refused = Response::empty(ec == bhttp::error::header_limit ? 431 : 400);
        co_await write(stream, *control, refused, 11, false, false, false);
        co_await linger(stream);
      }
      break;
    }
    const auto& header = parser.get();
    Request request;
    request.method = std::string(header.method_string());
    request.target = origin_form(header.target());
    for (const auto& field : header) {
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    const unsigned version = header.version();
    const bool head = header.method() == bhttp::verb::head;
    const bool gzip = accepts_gzip(request.headers);
    bool keep_alive = header.keep_alive();

    const auto cors = options.origin_policy.decide(request.headers, router.origins(request.path()));
    std::optional<Outcome> outcome;
    if (auto refused = refuse_head(header.target(), request.headers, version)) {
      outcome = Outcome{std::move(*refused), true, true};
    } else if (cors.refused) {
      // Refused unread: a body on its way ends the connection.
      outcome = Outcome{origin_refusal(), !parser.is_done(), !parser.is_done()};
    } else {
      outcome = co_await respond(stream, buffer, parser, request);
    }
    // The connection broke or stalled while the body was read.
    if (!outcome) break;
    keep_alive = keep_alive && !outcome->close && !stopping;
    apply_cors(cors, outcome->response);
    const bool reusable =
        co_await write(stream, *control, outcome->response, version, head, keep_alive, gzip);
    if (outcome->unread_body) co_await linger(stream);
    if (!reusable) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  control->stream = nullptr;
  session_ended(control);
}

// Reads what the route needs from the request and produces its answer;
// nullopt when the connection broke or stalled while reading the body.
asio::awaitable<std::optional<Outcome>> Server::Impl::respond(
    Stream& stream, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::empty_body>& parser,
    Request& request) {
  const auto refuse_body = [](unsigned status, std::string text) {
    return Outcome{Response::text(status, std::move(text)), true, true};
  };
  if (request.method == "OPTIONS") {
    auto skipped = co_await skip_body(stream, buffer, parser);
    if (skipped && !skipped->close) skipped->response = cors_preflight();
    co_return skipped;
  }
  const auto match = router.match(request.method, request.path());
  if (!match.handler) {
    auto skipped = co_await skip_body(stream, buffer, parser);
    if (skipped && !skipped->close) skipped->response = match.refusal;
    co_return skipped;
  }
  BodyHold hold(bodies);
  if (match.input == Input::Json) {
    if (!declares_json(request.headers)) {
      co_return refuse_body(415, "Expected request with `Content-Type: application/json`");
    }
    const auto declared = parser.content_length();
    if (declared && *declared > kJsonBodyLimit) co_return refuse_body(413, kBodyTooLarge);
    if (!parser.is_done()) {
      bhttp::request_parser<ReceivedStringBody> body_parser(std::move(parser));
      body_parser.body_limit(kJsonBodyLimit);
      const auto held = [&hold](const auto& p) { return hold.grow_to(p.get().body().size()); };
      const auto ec = co_await read_body(stream, buffer, body_parser, held);
      if (ec == bhttp::error::body_limit) co_return refuse_body(413, kBodyTooLarge);
      if (ec == kNoRoomLeft) co_return refuse_body(503, kNoRoomForBody);
      if (ec == bhttp::error::header_limit) co_return Outcome{Response::empty(431), true, true};
      if (ec == bhttp::error::buffer_overflow) {
        co_return Outcome{Response::text(400, "Failed to buffer the request body: " + ec.message()),
                          true, true};
      }
      if (ec && is_malformed_request(ec)) {
        co_return Outcome{Response::text(400, "Failed to buffer the request body: " + ec.message()),
                          true, false};
      }
      if (ec) co_return std::nullopt;
      request.body = std::move(body_parser.get().body());
    }
  } else if (auto skipped = co_await skip_body(stream, buffer, parser);
             !skipped || skipped->close) {
    co_return skipped;
  }
  // Named objects only: g++ 12 can destroy temporaries of a co_await
  // expression twice.
  Response answer = co_await run_handler(*match.handler, request);
  co_return Outcome{std::move(answer)};
}

// Reads and drops the body of a request whose route takes none. It must
// still be framed right: a malformed one answers 400, a broken one ends
// the connection (nullopt).
asio::awaitable<std::optional<Outcome>> Server::Impl::skip_body(
    Stream& stream, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::empty_body>& parser) {
  if (parser.is_done()) co_return Outcome{};
  bhttp::request_parser<DiscardBody> discarding(std::move(parser));
  discarding.body_limit(boost::none);
  const auto nothing_kept = [](const auto&) { return true; };
  const auto ec = co_await read_body(stream, buffer, discarding, nothing_kept);
  if (!ec) co_return Outcome{};
  if (ec == bhttp::error::header_limit) co_return Outcome{Response::empty(431), true, true};
  if (ec == bhttp::error::buffer_overflow) co_return Outcome{Response::empty(400), true, true};
  if (is_malformed_request(ec)) co_return Outcome{Response::empty(400), true, false};
  co_return std::nullopt;
}

// Runs the handler, and the work it hands to the blocking pool; a handler
// that fails unexpectedly answers 500 and the connection goes on.
asio::awaitable<Response> Server::Impl::run_handler(const Handler& handler, Request& request) {
  const std::string what = request.method + " " + std::string(request.path());
  try {
    Reply reply = handler(request);
    if (auto* ready = std::get_if<Response>(&reply)) co_return std::move(*ready);
    // Named objects only: g++ 12 can destroy temporaries of a co_await
    // expression twice.
    OffloadToPool<Response> offload{&blocking, std::move(std::get<Offload>(reply).work)};
    auto done =
        asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Response)>(
            std::move(offload), asio::use_awaitable);
    Response answer = co_await std::move(done);
    co_return answer;
  } catch (const std::exception& e) {
    server_log()->error("request {} failed: {}", what, e.what());
  } catch (...) {
    server_log()->error("request {} failed", what);
  }
  co_return Response::empty(500);
}

// Reads a body piece by piece, after the go-ahead that "Expect:
// 100-continue" asks for, and tells `progress` of every piece parsed (false
// from it stops the read). A client that sends nothing for the body
// time-out is cut off, and so is one that sends slower on average than the
// minimum rate once the first time-out has passed. The lines of a chunked
// body that the parser waits to see whole are bounded: past the line limit
// the read ends with buffer_overflow, a trailer past its limits with
// header_limit.
template <class Parser, class Progress>
asio::awaitable<beast::error_code> Server::Impl::read_body(Stream& stream,
                                                           beast::flat_buffer& buffer,
                                                           Parser& parser, Progress progress) {
  using Clock = std::chrono::steady_clock;
  const auto& limits = options.limits;
  const auto& header = parser.get();
  if (header.version() >= 11 && beast::iequals(header[bhttp::field::expect], "100-continue")) {
    bhttp::response<bhttp::empty_body> go_ahead(bhttp::status::continue_, header.version());
    stream.expires_after(limits.write_timeout);
    auto [ec, n] = co_await bhttp::async_write(stream, go_ahead, kAsTuple);
    if (ec) co_return ec;
  }
  // A chunk line that arrived whole is judged by its extensions here.
  auto judge_extensions = [](std::uint64_t, auto extensions, beast::error_code& ec) {
    if (extensions.size() > kChunkLineLimit) ec = bhttp::error::buffer_overflow;
  };
  parser.on_chunk_header(judge_extensions);
  const Clock::time_point started = Clock::now();
  std::uint64_t received = 0;
  for (;;) {
    beast::error_code ec;
    while (!parser.is_done() && buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec) co_return ec;
      if (!progress(parser)) co_return kNoRoomLeft;
      if (used == 0) break;
    }
    if (parser.is_done()) break;
    if (parser.chunked()) {
      const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
      switch (judge_pending_chunk_lines(pending, kChunkLineLimit, kHeaderLimit)) {
        case ChunkLines::line_too_long:
          co_return bhttp::error::buffer_overflow;
        case ChunkLines::trailer_too_long:
          co_return bhttp::error::header_limit;
        case ChunkLines::within_bounds:
          break;
      }
    }
    const std::size_t free_space = std::min(kBodyReadSize, buffer.max_size() - buffer.size());
    if (free_space == 0) co_return bhttp::error::buffer_overflow;

    auto allowed = Clock::duration(limits.body_timeout);
    if (limits.body_min_rate > 0) {
      const auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(received) / static_cast<double>(limits.body_min_rate)));
      allowed = std::min(allowed, started + limits.body_timeout + earned - Clock::now());
    }
    if (allowed <= Clock::duration::zero()) co_return kTooSlow;
    stream.expires_after(allowed);
    auto [read_ec, n] = co_await stream.async_read_some(buffer.prepare(free_space), kAsTuple);
    buffer.commit(n);
    received += n;
    if (read_ec == asio::error::eof) {
      // The client ended its side before the body did.
      beast::error_code eof_ec;
      parser.put_eof(eof_ec);
      co_return eof_ec ? eof_ec : beast::error_code(bhttp::error::partial_message);
    }
    if (read_ec) co_return read_ec;
  }
  stream.expires_never();
  co_return beast::error_code{};
}

// After a refusal that left a body unread: stop sending, then read and drop
// what the client still sends, within bounds, so that closing does not
// reset the connection before the client has read the answer.
asio::awaitable<void> Server::Impl::linger(Stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(options.limits.refused_body_wait);
  std::array<char, 16 * 1024> dropped;
  for (std::uint64_t total = 0; total < options.limits.refused_body_drain;) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(dropped), kAsTuple);
    if (read_ec) break;
    total += n;
  }
}

// The whole of a small file, compressed with the thread's deflate state
// (setting up one per answer would cost more than the compression), or the
// form kept for this version of the file; nullopt (logged) when it cannot
// be read.
std::optional<std::string> Server::Impl::gzip_file(const FileBody& file) {
  const auto looked_at = std::chrono::system_clock::now();
  struct stat status {};
  std::optional<FileVersion> version;
  if (file.offset == 0 && ::fstat(file.file->fd(), &status) == 0 &&
      static_cast<std::uint64_t>(status.st_size) == file.length) {
    version = FileVersion::of(status);
    if (auto kept = compressed_files.find(*version)) return *kept;
  }
  const auto whole = read_whole(file);
  if (!whole) return std::nullopt;
  auto compressed = std::make_shared<const std::string>(http::gzip(*whole));
  if (version) compressed_files.keep(*version, compressed, looked_at);
  return *compressed;
}

// Writes the whole of `buffers`; false when the client is gone or took no
// byte for the write time-out.
template <class Buffers>
asio::awaitable<bool> Server::Impl::send(Stream& stream, const Buffers& buffers) {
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
    stream.expires_after(options.limits.write_timeout);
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
asio::awaitable<bool> Server::Impl::write(Stream& stream, SessionControl& control,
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
    const bool written =
        co_await write_produced(stream, std::move(out), *produced, head, gzip, chunked_ok);
    co_return written&& keep_alive;
  }
  // A small file to compress is compressed whole, or its kept compressed
  // form is sent.
  bool compressed = false;
  if (auto* file = std::get_if<FileBody>(&response.body);
      file && gzip && !head && file->length <= kWholeFileGzipLimit) {
    auto whole = gzip_file(*file);
    if (!whole) co_return false;
    response.body = std::move(*whole);
    compressed = true;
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
  if (gzip && !compressed) text = http::gzip(text);
  std::string out =
      status_and_headers(response, version, keep_alive, gzip, Framing::Length, text.size());
  const std::string_view body = head ? std::string_view() : std::string_view(text);
  const std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(body)};
  co_return co_await send(stream, parts) && keep_alive;
}

// Streams a region of a file in pieces after the head, compressing on the
// fly when asked.
asio::awaitable<bool> Server::Impl::write_file(Stream& stream, std::string out,
                                               const FileBody& file, bool head, bool gzip,
                                               bool chunked) {
  if (head) co_return co_await send(stream, asio::buffer(out));
  std::vector<char> chunk(
      static_cast<std::size_t>(std::min<std::uint64_t>(file.length, kFileChunk)));
  std::optional<GzipEncoder> encoder;
  if (gzip) encoder.emplace();
  std::string encoded;
  std::uint64_t offset = file.offset;
  std::uint64_t remaining = file.length;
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
asio::awaitable<bool> Server::Impl::write_produced(Stream& stream, std::string out,
                                                   const ProducedBody& body, bool head, bool gzip,
                                                   bool chunked) {
  if (head) co_return co_await send(stream, asio::buffer(out));
  auto framing = std::make_shared<BodyFraming>(gzip, chunked);
  for (;;) {
    OffloadToPool<ProducedPiece> job{&blocking, [producer = body.producer, framing] {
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
    // The head goes out with the first block.
    out += piece.wire;
    if (!co_await send(stream, asio::buffer(out))) co_return false;
    out.clear();
    if (piece.produced == Produced::Done) co_return true;
  }
}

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

// Writes each block of a stream the moment it comes, and the idle block
// when none came for the interval. Ends when the source ends, the client
// goes away or the server drains; true when the connection may be reused.
asio::awaitable<bool> Server::Impl::write_stream(Stream& stream, SessionControl& control,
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
    if (wait->client_gone || stopping) break;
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
