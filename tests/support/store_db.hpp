#pragma once
// A real SQLite store for tests: a database file in a test's own temporary
// folder, with the service's schema and the connection settings that matter
// to the store (busy time-out, WAL journal).

#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// Opens (creating) `file` in `dir` and creates the tables and indexes.
// Throws on failure.
db::Connection open_store(const TempDir& dir, const std::string& file = "store.db");

// The first column of the first row of `sql` as text; "NULL" for a NULL
// value or no row. Throws when the statement fails.
std::string query_text(db::Connection& conn, std::string_view sql);

}  // namespace testing_support
