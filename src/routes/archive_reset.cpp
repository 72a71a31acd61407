#include "db/archive.hpp"
#include "json/writer.hpp"
#include "routes/handlers.hpp"

namespace routes {

// Blocks for the length of the copy; other requests' store calls wait for
// it within the pool's wait.
Answer archive_reset(AppState& state) {
  auto done = db::archive_and_reset(*state.pool, state.data_dir, std::chrono::system_clock::now());
  if (!done) {
    if (done.error().kind == db::ResetError::Kind::Pool) {
      return AppError::Pool(db::PoolError{done.error().text});
    }
    return AppError::Internal("Failed to archive: " + done.error().text);
  }
  const std::string message = done->archived ? "Database archived to " + done->archive_path
                                             : "Database reset (no previous data)";
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("archive_path", done->archive_path)
      .member("message", message)
      .member("ok", true)
      .end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
