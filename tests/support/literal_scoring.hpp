#pragma once
// The scoring pass and the rank renumbering written the plain way, as the
// reference that the program's passes are compared with: every row read,
// scored on every core, every row written with its own UPDATE in one
// deferred transaction; then one statement that writes every rank.

#include <cstdint>

#include <boost/system/result.hpp>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace testing_support {

// The number of ads read and scored. An engine error while reading, or any
// failure while writing, returns that error with nothing written.
db::DbResult<std::uint64_t> literal_score_all(db::Connection& conn);

// Renumbers every rank in one statement; the number of rows it wrote.
db::DbResult<std::uint64_t> literal_update_ranks(db::Connection& conn);

}  // namespace testing_support
