#pragma once
// The database file, its pool, and the schema created at start-up.

#include <memory>
#include <string>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace db {

inline constexpr const char* kDatabaseFileName = "qelvo_ads.db";

// Creates the data folder, then opens the pool on the database file in it
// and waits for its first connection. The error is the folder's OS error or
// the pool's time-out text.
boost::system::result<std::unique_ptr<DbPool>, std::string> init_pool(const std::string& data_dir);

// Creates the three tables and seven indexes where missing; each statement
// commits on its own.
DbResult<void> run_migrations(Connection& conn);

}  // namespace db
