// The scan triggers: each wakes its notification and acknowledges. Nothing
// in the service waits on them yet, so a wake-up is only stored.

#include "routes/handlers.hpp"

namespace routes {

Answer scan_trigger(AppState& state) {
  state.scan_trigger->notify_one();
  return http::Response::json(200, R"({"message":"Scan triggered","ok":true})");
}

Answer scan_stop(AppState& state) {
  state.stop_trigger->notify_one();
  return http::Response::json(200, R"({"message":"Scan stop requested","ok":true})");
}

}  // namespace routes
