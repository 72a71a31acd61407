#pragma once
// A whole scoring run as the API offers it: the scoring pass on one pooled
// connection, given back as soon as the pass returns, then the ranks
// renumbered on a second one.

#include <cstdint>
#include <string>
#include <variant>

#include <boost/system/result.hpp>

#include "db/error.hpp"

namespace db {
class DbPool;
}

namespace scorer {

// The pass failed, or stopped unexpectedly; `text` is the whole message.
struct PassFailure {
  std::string text;
};

// No connection (PoolError), the pass failed while writing or stopped
// unexpectedly (PassFailure), or the store failed while the pass read or
// while the ranks were renumbered (DbError).
using RunFailure = std::variant<db::PoolError, PassFailure, db::DbError>;

// Blocks for the whole run and returns the number of ads scored. Ranks are
// renumbered only after a pass that succeeded.
boost::system::result<std::uint64_t, RunFailure> score_and_rank(db::DbPool& pool);

}  // namespace scorer
