/*
 * Answers score-all by sharing a scoring run through state.scoring, replying with the scored count
 * or the run's failure.
 */
#include "json/writer.hpp"
#include "routes/handlers.hpp"
#include "routes/log_copy_back.hpp"
#include "scorer/score_and_rank.hpp"

namespace routes {

namespace {

// Pool errors stay pool errors, pass failures become internal errors with their text, and the
// remaining case is read as a DbError.
AppError error_of(const scorer::RunFailure& failure) {
  if (const auto* pool = std::get_if<db::PoolError>(&failure)) return AppError::Pool(*pool);
  if (const auto* pass = std::get_if<scorer::PassFailure>(&failure)) {
    return AppError::Internal(pass->text);
  }
  return AppError::Db(std::get<db::DbError>(failure));
}

}  // namespace

// A run goes on to its end even when its clients go away.
Answer score_all(AppState& state) {
  auto scored = state.scoring.share([&state] {
    auto outcome = scorer::score_and_rank(*state.pool);
    // Scheduled inside the shared run, so a run copies the log back once, however many callers
    // share it.
    copy_log_back_later(state);
    return outcome;
  });
  if (!scored) return error_of(scored.error());
  std::string body;
  json::Writer(body).begin_object().member("scored", *scored).member("status", "ok").end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
