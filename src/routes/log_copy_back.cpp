#include "routes/log_copy_back.hpp"

#include <system_error>

#include "db/log_checkpoint.hpp"

namespace routes {

// The pool outlives the task: the state ends its background tasks before the
// pool goes.
void copy_log_back_later(AppState& state) {
  try {
    state.background.start([pool = state.pool.get()](const std::atomic<bool>&) {
      auto conn = pool->get();
      if (conn) (void)db::checkpoint(**conn);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the log waits for the next commit.
  }
}

}  // namespace routes
