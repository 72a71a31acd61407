#include "models/ingest_json.hpp"
#include "models/ingest_size.hpp"
#include "routes/route.hpp"

namespace routes {

namespace {
// A batch that finds no room within the pool's wait answers as a store route
// whose pool stays busy, so that callers see one text for one condition.
constexpr const char* kNoRoom = "timed out waiting for connection";
}  // namespace

Route batch_route(Answer (*fn)(AppState&, db::Connection&, const models::IngestBatch&)) {
  return detail::offloaded(http::Input::Json, [fn](AppState& state, const http::Request& r) {
    const std::uint64_t body_bytes = r.body.size();
    // Declared before the batch, so that it is given back after the batch is freed.
    auto room = state.batches.take(models::parsed_batch_bound(body_bytes));
    if (!room) return Answer(AppError::Pool(db::PoolError{kNoRoom}));
    return detail::with_input<FromJson, models::IngestBatch>(
        r, [&](const models::IngestBatch& batch) {
          room->shrink_to(models::parsed_batch_size(batch, body_bytes));
          return detail::with_connection(
              state, [&](db::Connection& conn) { return fn(state, conn, batch); });
        });
  });
}

}  // namespace routes
