#pragma once
// The copy of the write-ahead log back into the database file that the
// renumbering of score-all and update-ranks leaves out of its commit
// (db/log_checkpoint.hpp), run after the route answers.

#include "routes/app_state.hpp"

namespace routes {

// Starts the copy on a thread of its own, on a connection it borrows for it.
// Whatever it cannot copy now, the next commit that finds the log past its
// limit copies.
void copy_log_back_later(AppState& state);

}  // namespace routes
