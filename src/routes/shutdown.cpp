#include "routes/handlers.hpp"

namespace routes {

http::Reply shutdown(AppState& state, const http::Request&) {
  state.shutdown->notify_one();
  return http::Response::json(200, R"({"message":"Shutting down...","ok":true})");
}

}  // namespace routes
