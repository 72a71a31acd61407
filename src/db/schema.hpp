#pragma once
// The database file, its pool, and the schema created at start-up.

#include <memory>
#include <string>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace db {

inline constexpr const char* kDatabaseFileName = "qelvo_ads.db";

// The database file in the data folder (an empty folder text means the
// working folder).
std::string database_path(const std::string& data_dir);

// Creates the data folder, then opens the pool on the database file in it
// and waits for its first connection. The error is the folder's OS error or
// the pool's time-out text.
boost::system::result<std::unique_ptr<DbPool>, std::string> init_pool(const std::string& data_dir);

// Creates the three tables and seven indexes where missing; each statement
// commits on its own.
DbResult<void> run_migrations(Connection& conn);

// Creates the three tables, without indexes, where missing: for filling a
// large store before its indexes are made.
DbResult<void> recreate_tables(Connection& conn);

}  // namespace db
