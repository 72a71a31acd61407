/*
 * Answers the health check with the engine name, the scan state spliced in as raw JSON text, a
 * fixed "ok" status and the whole seconds elapsed since start on the steady clock.
 */
#include "routes/handlers.hpp"

#include "json/writer.hpp"

namespace routes {

namespace {
constexpr std::string_view kEngine = "morvi-cpp";
}

Answer health(AppState& state) {
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - state.start_time);
  const std::string scan = state.scan_status();
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("engine", kEngine)
      .key("scan")
      .raw(scan)
      .member("status", "ok")
      .member("uptime_seconds", static_cast<std::uint64_t>(uptime.count()))
      .end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
