#include "json/writer.hpp"
#include "routes/handlers.hpp"
#include "routes/log_copy_back.hpp"
#include "scorer/score_and_rank.hpp"

namespace routes {

namespace {

AppError error_of(const scorer::RunFailure& failure) {
  if (const auto* pool = std::get_if<db::PoolError>(&failure)) return AppError::Pool(*pool);
  if (const auto* pass = std::get_if<scorer::PassFailure>(&failure)) {
    return AppError::Internal(pass->text);
  }
  return AppError::Db(std::get<db::DbError>(failure));
}

}  // namespace

// Runs to its end even when the client goes away.
Answer score_all(AppState& state) {
  auto scored = scorer::score_and_rank(*state.pool);
  copy_log_back_later(state);
  if (!scored) return error_of(scored.error());
  std::string body;
  json::Writer(body).begin_object().member("scored", *scored).member("status", "ok").end_object();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes
