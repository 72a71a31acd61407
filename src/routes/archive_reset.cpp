#include "db/archive.hpp"
#include "json/writer.hpp"
#include "routes/handlers.hpp"

namespace routes {

// Blocks for the length of the copy; other writers, of this process or
// another, wait for it within the busy time-out.
Answer archive_reset(AppState& state) {
  const StoreGeneration::Reset resetting(state.store_generation);
  auto done = db::archive_and_reset(*state.pool, state.data_dir, std::chrono::system_clock::now());
  if (!done) {
    const db::ResetError& error = done.error();
    switch (error.kind) {
      case db::ResetError::Kind::Pool:
        return AppError::Pool(db::PoolError{error.text});
      case db::ResetError::Kind::Unnamed:
        // The store was reset and the old one is whole in the copy: say
        // where, so that the user does not take the data for lost.
        return AppError::Internal("Database archived to " + error.archive_path +
                                  ", but the archive could not take its name: " + error.text);
      case db::ResetError::Kind::Failed:
        break;
    }
    return AppError::Internal("Failed to archive: " + error.text);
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
