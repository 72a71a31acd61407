#pragma once
// A real SQLite store for tests: a database file in a test's own temporary
// folder, with the service's schema and the connection settings that matter
// to the store (busy time-out, WAL journal).

#include <filesystem>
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

// Puts a view named `ads` in place of the table: four rows (ids 1 to 4) of a
// table `stored` that keeps their `total_score`, -1 at first, which updates
// of the view write through to. Stepping onto the view's third row fails with
// the engine's "integer overflow", so readers meet an engine error
// mid-table. Throws on failure.
void replace_ads_with_failing_view(db::Connection& conn);

// Copies the whole database of `source` into `target` through the engine's
// online backup: a consistent snapshot that includes what is still in the
// write-ahead journal. Throws on failure.
void copy_database(db::Connection& source, db::Connection& target);

// The first value of `sql` read from a copy of the database file `file`
// alone, without its write-ahead log: what has been copied back into the
// file so far. Throws when the statement fails.
std::string query_file_alone(const std::filesystem::path& file, std::string_view sql);

}  // namespace testing_support
