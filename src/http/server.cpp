#include "http/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>

// g++ 12 at -O3 takes Asio's coroutine frames, which its own operator new
// allocates and frees with std::free, for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/logging.hpp"
#include "http/answer_memory.hpp"
#include "http/answer_writer.hpp"
#include "http/compression.hpp"
#include "http/cors.hpp"
#include "http/request_body.hpp"
#include "http/request_head.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Store calls may each wait on a lock (up to the busy time-out) or a pool
// borrow (up to 30 s) while they hold a thread: enough threads that the
// pool's eight connections all waiting, plus borrowers waiting their turn,
// leave room for the rest.
constexpr std::size_t kBlockingThreads = 64;
// What a connection's read buffer may hold: a whole header and a read past
// it. Only a line that the parser waits to see whole stays in the buffer;
// those lines have limits of their own well below this.
constexpr std::size_t kReadBufferLimit = kHeaderLimit + 2 * kBodyReadSize;

// Descriptors kept free of connections for the store, its archive and
// reset, logs and the cloud link.
constexpr rlim_t kSpareDescriptors = 128;
// A connection holds its socket and, while it sends a file, that file.
constexpr rlim_t kDescriptorsPerConnection = 2;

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

std::shared_ptr<spdlog::logger> server_log() {
  return logging::target("morvi_core::http");
}

}  // namespace

struct Server::Impl {
  Impl(Router r, ServerOptions o)
      : router(std::move(r)),
        options(std::move(o)),
        blocking(blocking_count()),
        acceptor(accept_context),
        room(accept_context),
        sweep_timer(accept_context),
        bodies(options.limits),
        writer(options.limits, blocking, stopping) {
    AnswerMemory::process().set_limit(options.limits.answer_memory);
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
                                                  BodyReader::HeadParser& parser, Request& request);
  std::optional<Reply> reply_at_once(const BodyReader::HeadParser& parser, Request& request);
  Reply call_handler(const Handler& handler, Request& request);
  asio::awaitable<Response> run_offloaded(Offload& offload, const Request& request);
  asio::awaitable<void> linger(Stream& stream);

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
  BodyReader bodies;
  AnswerWriter writer;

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
    // Writes are tried at once, without waiting (see AnswerWriter).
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
        co_await writer.write(stream, *control, refused, 11, false, false, false);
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
    } else if (auto reply = reply_at_once(parser, request); !reply) {
      outcome = co_await respond(stream, buffer, parser, request);
    } else if (auto* ready = std::get_if<Response>(&*reply)) {
      outcome = Outcome{std::move(*ready)};
    } else {
      // Named objects only: g++ 12 can destroy temporaries of a co_await
      // expression twice.
      Response answer = co_await run_offloaded(std::get<Offload>(*reply), request);
      outcome = Outcome{std::move(answer)};
    }
    // The connection broke or stalled while the body was read.
    if (!outcome) break;
    keep_alive = keep_alive && !outcome->close && !stopping;
    apply_cors(cors, outcome->response);
    const bool reusable =
        co_await writer.write(stream, *control, outcome->response, version, head, keep_alive, gzip);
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
asio::awaitable<std::optional<Outcome>> Server::Impl::respond(Stream& stream,
                                                              beast::flat_buffer& buffer,
                                                              BodyReader::HeadParser& parser,
                                                              Request& request) {
  if (request.method == "OPTIONS") {
    auto skipped = co_await bodies.skip(stream, buffer, parser);
    if (skipped && !skipped->close) skipped->response = cors_preflight();
    co_return skipped;
  }
  const auto match = router.match(request.method, request.path());
  if (!match.handler) {
    auto skipped = co_await bodies.skip(stream, buffer, parser);
    if (skipped && !skipped->close) skipped->response = match.refusal;
    co_return skipped;
  }
  BodyHold hold = bodies.hold();
  std::optional<Outcome> read;
  if (match.input == Input::Json) {
    read = co_await bodies.read_json(stream, buffer, parser, request, hold);
  } else {
    read = co_await bodies.skip(stream, buffer, parser);
  }
  if (!read || read->close) co_return read;
  Reply reply = call_handler(*match.handler, request);
  if (auto* ready = std::get_if<Response>(&reply)) co_return Outcome{std::move(*ready)};
  // Named objects only: g++ 12 can destroy temporaries of a co_await
  // expression twice.
  Response answer = co_await run_offloaded(std::get<Offload>(reply), request);
  co_return Outcome{std::move(answer)};
}

// Calls the handler; one that fails unexpectedly answers 500 and the
// connection goes on.
Reply Server::Impl::call_handler(const Handler& handler, Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    server_log()->error("request {} {} failed: {}", request.method, request.path(), e.what());
  } catch (...) {
    server_log()->error("request {} {} failed", request.method, request.path());
  }
  return Response::empty(500);
}

// Runs the work a handler hands to the blocking pool, with the same rule.
asio::awaitable<Response> Server::Impl::run_offloaded(Offload& offload, const Request& request) {
  try {
    // Named objects only: g++ 12 can destroy temporaries of a co_await
    // expression twice.
    OffloadToPool<Response> job{&blocking, std::move(offload.work)};
    auto done =
        asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Response)>(
            std::move(job), asio::use_awaitable);
    Response answer = co_await std::move(done);
    co_return answer;
  } catch (const std::exception& e) {
    server_log()->error("request {} {} failed: {}", request.method, request.path(), e.what());
  } catch (...) {
    server_log()->error("request {} {} failed", request.method, request.path());
  }
  co_return Response::empty(500);
}

// The reply to a request that has no body to read and whose handler runs
// on the connection's thread or hands its work on, found without a
// coroutine of its own: most requests; nullopt for the rest.
std::optional<Reply> Server::Impl::reply_at_once(const BodyReader::HeadParser& parser,
                                                 Request& request) {
  if (!parser.is_done()) return std::nullopt;
  if (request.method == "OPTIONS") return Reply{cors_preflight()};
  const auto match = router.match(request.method, request.path());
  if (!match.handler) return Reply{match.refusal};
  if (match.input == Input::Json) return std::nullopt;
  return call_handler(*match.handler, request);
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

}  // namespace http
