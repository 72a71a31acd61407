#pragma once
// How an API route is declared: where its handler runs, what input it takes,
// and how its result becomes an answer. Every route is one line of the table
// in routes/router.cpp:
//
//   {"GET", "/api/health", inline_route(health)},
//   {"POST", "/api/settings/scan", store_route<FromJson>(post_scan_settings)},
//
// Handlers return an `Answer`: the response, or an `AppError` that becomes
// its answer here and nowhere else. Handlers that touch the store, or may
// wait on anything, run on the server's blocking pool, so that no server
// thread ever waits; only inline routes run on the server thread.

#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include <boost/system/result.hpp>

#include "http/compression.hpp"
#include "http/json_body.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "routes/app_error.hpp"
#include "routes/app_state.hpp"

namespace http {
// Reads a query record; defined with the query record reader.
template <class T>
std::variant<T, Response> read_query(const Request& request);
}  // namespace http

namespace models {
struct IngestBatch;
}

namespace routes {

// Inputs a handler can take besides the state.
struct FromJson {};   // the body as a JSON record
struct FromQuery {};  // the query string as a query record

// A table entry's handler, bound to the shared state when the router is
// built. `call` may move from the request.
struct Route {
  http::Input input = http::Input::None;
  std::function<http::Reply(const std::shared_ptr<AppState>&, http::Request&)> call;
};

namespace detail {

// The answer of a handler's result; a handler that throws is logged and
// answered as an internal error.
http::Response answer_of(const std::function<Answer()>& handler);

template <class T>
std::variant<T, http::Response> decode(FromJson, const http::Request& request) {
  return http::read_json_body<T>(request);
}
template <class T>
std::variant<T, http::Response> decode(FromQuery, const http::Request& request) {
  return http::read_query<T>(request);
}

template <class In>
constexpr http::Input input_of() {
  return std::is_same_v<In, FromJson> ? http::Input::Json : http::Input::None;
}

// Decodes the input, then runs the handler; a refused input answers at once.
template <class In, class T, class Handler>
Answer with_input(const http::Request& request, Handler&& handler) {
  auto input = decode<T>(In{}, request);
  if (auto* refused = std::get_if<http::Response>(&input)) return std::move(*refused);
  return handler(std::get<T>(input));
}

template <class Handler>
Answer with_connection(AppState& state, Handler&& handler) {
  auto conn = state.borrow();
  if (!conn) return conn.error();
  return handler(**conn);
}

// Runs `work` on the blocking pool with the request it needs.
template <class Work>
Route offloaded(http::Input input, Work work) {
  return {input, [work](const std::shared_ptr<AppState>& state, http::Request& request) {
            return http::Reply(http::Offload{[work, state, request = std::move(request)] {
              return answer_of([&] { return work(*state, request); });
            }});
          }};
}

}  // namespace detail

// Runs on the server thread: for handlers that never wait.
inline Route inline_route(Answer (*fn)(AppState&)) {
  return {http::Input::None, [fn](const std::shared_ptr<AppState>& state, http::Request&) {
            return http::Reply(detail::answer_of([&] { return fn(*state); }));
          }};
}

// Runs on the blocking pool; the handler borrows what it needs itself.
inline Route blocking_route(Answer (*fn)(AppState&)) {
  return detail::offloaded(http::Input::None,
                           [fn](AppState& state, const http::Request&) { return fn(state); });
}
template <class In, class T>
Route blocking_route(Answer (*fn)(AppState&, const T&)) {
  return detail::offloaded(detail::input_of<In>(), [fn](AppState& state, const http::Request& r) {
    return detail::with_input<In, T>(r, [&](const T& input) { return fn(state, input); });
  });
}

// Runs on the blocking pool with one borrowed connection, given back when
// the handler returns; the input is decoded before anything is borrowed.
inline Route store_route(Answer (*fn)(AppState&, db::Connection&)) {
  return detail::offloaded(http::Input::None, [fn](AppState& state, const http::Request&) {
    return detail::with_connection(state, [&](db::Connection& conn) { return fn(state, conn); });
  });
}
template <class In, class T>
Route store_route(Answer (*fn)(AppState&, db::Connection&, const T&)) {
  return detail::offloaded(detail::input_of<In>(), [fn](AppState& state, const http::Request& r) {
    return detail::with_input<In, T>(r, [&](const T& input) {
      return detail::with_connection(state,
                                     [&](db::Connection& conn) { return fn(state, conn, input); });
    });
  });
}

// As store_route, for a handler that lists ads: it learns how the client
// takes the answer, so that a long list is compressed as it is read.
inline Route list_route(Answer (*fn)(AppState&, db::Connection&, http::Coding)) {
  return detail::offloaded(http::Input::None, [fn](AppState& state, const http::Request& r) {
    return detail::with_connection(
        state, [&](db::Connection& conn) { return fn(state, conn, http::coding_of(r)); });
  });
}
template <class In, class T>
Route list_route(Answer (*fn)(AppState&, db::Connection&, const T&, http::Coding)) {
  return detail::offloaded(detail::input_of<In>(), [fn](AppState& state, const http::Request& r) {
    return detail::with_input<In, T>(r, [&](const T& input) {
      return detail::with_connection(
          state, [&](db::Connection& conn) { return fn(state, conn, input, http::coding_of(r)); });
    });
  });
}

// As store_route<FromJson>, for an ingest batch, which may take a hundred
// times its body once parsed: the batch holds room in the state's batch
// memory from before it is read until the handler returns, so that batches
// waiting for a connection or the write lock count against one bound. No
// room within the pool's wait answers as a pool that stays busy.
Route batch_route(Answer (*fn)(AppState&, db::Connection&, const models::IngestBatch&));

}  // namespace routes
