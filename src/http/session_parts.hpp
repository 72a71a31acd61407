#pragma once
// What the server's pieces share: a connection's stream and its control as
// the drain sees it, the reply a request ends in, and how work goes to the
// blocking pool. Included only by the server's own files.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/message.hpp"
#include "http/timed_stream.hpp"

namespace http {

namespace asio = boost::asio;

inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
inline constexpr std::size_t kBodyReadSize = 64 * 1024;
inline constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Each worker thread runs an io_context of its own, and a connection lives
// on one of them for its whole life: no locks or strands on the hot path.
using Executor = asio::io_context::executor_type;
using Stream = TimedStream<Executor>;

// A live connection, as the drain sees it. Touched only on its own worker.
struct SessionControl {
  explicit SessionControl(Executor e) : executor(std::move(e)) {}
  Executor executor;
  Stream* stream = nullptr;
  Deadline deadline{kNoDeadline};   // enforced by the sweep
  bool idle = false;                // waiting for (the rest of) a request header
  std::function<void()> interrupt;  // set while a streamed answer is open
};

// A reply in the making: the answer, whether the connection ends after it,
// and whether a request body may still be arriving.
struct Outcome {
  Response response;
  bool close = false;
  bool unread_body = false;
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
    asio::post(*pool,
               [work = std::move(work), handler = std::forward<Handler>(handler), home]() mutable {
                 std::exception_ptr failure;
                 Result answer;
                 try {
                   answer = work();
                 } catch (...) {
                   failure = std::current_exception();
                 }
                 // The failure moves on: once posted, this thread holds no
                 // reference to the exception, so only the caller's thread frees it.
                 asio::post(home, [handler = std::move(handler), failure = std::move(failure),
                                   answer = std::move(answer)]() mutable {
                   std::move(handler)(std::move(failure), std::move(answer));
                 });
               });
  }
};

}  // namespace http
