/*
 * Wakes the shutdown notification and acknowledges at once.
 */
#include "routes/handlers.hpp"

namespace routes {

Answer shutdown(AppState& state) {
  state.shutdown->notify_one();
  return http::Response::json(200, R"({"message":"Shutting down...","ok":true})");
}

}  // namespace routes
