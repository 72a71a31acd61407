#pragma once
// The API's route handlers. Each turns a request into store or scorer calls
// and a JSON answer; none knows about sockets.

#include "http/message.hpp"
#include "routes/app_state.hpp"

namespace routes {

using HandlerFn = http::Reply (*)(AppState&, const http::Request&);

http::Reply health(AppState& state, const http::Request& request);
http::Reply shutdown(AppState& state, const http::Request& request);
http::Reply ingest_batch(AppState& state, const http::Request& request);
http::Reply score_all(AppState& state, const http::Request& request);
http::Reply update_ranks(AppState& state, const http::Request& request);

}  // namespace routes
