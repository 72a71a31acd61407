/*
 * Turns a handler's result into a response, answering errors and exceptions alike.
 */
#include "routes/route.hpp"

#include <exception>

#include "base/logging.hpp"

namespace routes {

namespace {
constexpr const char* kHandlerFailed = "Internal server error";
}

http::Response detail::answer_of(const std::function<Answer()>& handler) {
  try {
    auto answer = handler();
    if (!answer) return answer.error().response();
    return std::move(*answer);
  } catch (const std::exception& e) {
    logging::target("morvi_core::routes")->error("handler failed: {}", e.what());
  } catch (...) {
    logging::target("morvi_core::routes")->error("handler failed");
  }
  // Reached only after a throw; the exception's text goes to the log, never to the client.
  return AppError::Internal(kHandlerFailed).response();
}

}  // namespace routes
