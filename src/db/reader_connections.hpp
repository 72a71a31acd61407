#pragma once
// Extra read-only connections to the file of an open connection, so that a
// pass over a large table can read parts of it side by side.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace db {

// The file behind the connection's main database; nullopt for an in-memory
// or temporary database, which no other connection can open.
std::optional<std::string> database_file(Connection& conn);

// A connection to `file` that only reads, waiting for locks like the pool's
// connections do.
DbResult<Connection> open_reader(const std::string& file);

// The smallest and largest id of table `ads`; nullopt when it is empty.
struct IdSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
DbResult<std::optional<IdSpan>> ad_id_span(Connection& conn);

// A part of the ids of table `ads`, bounds included.
struct IdRange {
  std::int64_t first;
  std::int64_t last;
};

// The ids cut into up to eight parts of at least 65536 ids each, for
// reading side by side; one part when the span is smaller. The outer bounds
// are open, so that rows stored since the span was taken are read too.
std::vector<IdRange> cut_into_parts(const IdSpan& span);

}  // namespace db
