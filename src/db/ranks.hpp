#pragma once
// The renumbering of column `rank` of table `ads` by descending total score.

#include <cstdint>

#include "db/error.hpp"

namespace db {

class Connection;

// Gives every ad its 1-based position by descending total score, equal
// scores in the order the engine lists them, and returns the number of ads.
// Only the rows whose stored rank differs are written, all in one
// transaction that holds the write lock from the read of the order to the
// commit, so that the result is the same as writing every row. The commit
// leaves the log for the caller to copy back (db/log_checkpoint.hpp).
DbResult<std::uint64_t> update_ranks(Connection& conn);

}  // namespace db
