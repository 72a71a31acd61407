#pragma once
// The API's route handlers. Each turns its input into store or scorer calls
// and a JSON answer; none knows about sockets or threads (the route table
// says where each runs).

#include "routes/app_error.hpp"
#include "routes/app_state.hpp"

namespace db {
class Connection;
}
namespace models {
struct IngestBatch;
}

namespace routes {

Answer health(AppState& state);
Answer shutdown(AppState& state);
Answer ingest_batch(AppState& state, db::Connection& conn, const models::IngestBatch& batch);
Answer score_all(AppState& state);
Answer update_ranks(AppState& state, db::Connection& conn);

}  // namespace routes
