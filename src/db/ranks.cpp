#include "db/ranks.hpp"

#include <malloc.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db/log_checkpoint.hpp"
#include "db/reader_connections.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

// The ids by descending score, equal scores in ascending id order: the
// order of the score index itself, read from the index alone without the
// window function's bookkeeping.
constexpr std::string_view kPositionsSql = "SELECT id FROM ads ORDER BY total_score DESC, id";
// The ranks as stored, in rowid order.
constexpr std::string_view kStoredRanksSql =
    "SELECT id, rank FROM ads WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
constexpr std::string_view kWriteRankSql = "UPDATE ads SET rank = ?1 WHERE id = ?2";

struct Position {
  std::int64_t id;
  std::int64_t rank;
};

DbResult<std::vector<Position>> read_positions(Connection& conn) {
  auto query = Statement::prepare(conn, kPositionsSql);
  if (!query) return query.error();
  std::vector<Position> positions;
  for (;;) {
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return positions;
    const auto rank = static_cast<std::int64_t>(positions.size()) + 1;
    positions.push_back({query->integer(0), rank});
  }
}

// Of the `positions` (ascending ids) inside `part`, those whose stored rank
// is another, in the same order.
DbResult<std::vector<Position>> moved_in(Connection& conn, const std::vector<Position>& positions,
                                         const IdRange& part) {
  auto query = Statement::prepare(conn, kStoredRanksSql);
  if (!query) return query.error();
  query->bind(1, part.first);
  query->bind(2, part.last);
  std::vector<Position> moved;
  auto next = std::lower_bound(positions.begin(), positions.end(), part.first,
                               [](const Position& p, std::int64_t id) { return p.id < id; });
  while (next != positions.end() && next->id <= part.last) {
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) break;
    const std::int64_t id = query->integer(0);
    if (id != next->id) continue;
    const bool same = query->kind(1) == ValueKind::Integer && query->integer(1) == next->rank;
    if (!same) moved.push_back(*next);
    ++next;
  }
  return moved;
}

DbResult<std::vector<Position>> moved_in_on_reader(const std::string& file,
                                                   const std::vector<Position>& positions,
                                                   const IdRange& part) {
  auto reader = open_reader(file);
  if (!reader) return reader.error();
  return moved_in(*reader, positions, part);
}

// Of `positions` (ascending ids), those whose stored rank is another, in the
// same order. A large table is read in parts side by side, the first on
// `conn` and the others on readers of their own; the caller holds the write
// lock, so every reader sees what `conn` sees.
DbResult<std::vector<Position>> moved(Connection& conn, const std::vector<Position>& positions) {
  const auto file = database_file(conn);
  std::vector<IdRange> parts{{INT64_MIN, INT64_MAX}};
  if (file && !positions.empty()) {
    parts = cut_into_parts({positions.front().id, positions.back().id});
  }
  std::vector<DbResult<std::vector<Position>>> found(parts.size());
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
    found[i] = i == 0 ? moved_in(conn, positions, parts[i])
                      : moved_in_on_reader(*file, positions, parts[i]);
  });
  std::vector<Position> moved;
  for (auto& part : found) {
    if (!part) return part.error();
    moved.insert(moved.end(), part->begin(), part->end());
  }
  return moved;
}

DbResult<void> write_ranks(Connection& conn, const std::vector<Position>& ranks) {
  auto update = Statement::prepare(conn, kWriteRankSql);
  if (!update) return update.error();
  for (const Position& position : ranks) {
    update->reset();
    update->bind(1, position.rank);
    update->bind(2, position.id);
    if (auto done = update->run(); !done) return done.error();
  }
  return {};
}

DbResult<std::uint64_t> renumber(Connection& conn) {
  // Declared before the transaction, so that it ends after it.
  auto deferral = CheckpointDeferral::begin(conn);
  if (!deferral) return deferral.error();
  auto transaction = Transaction::begin(conn, Transaction::Mode::Immediate);
  if (!transaction) return transaction.error();
  auto positions = read_positions(conn);
  if (!positions) return positions.error();
  const std::uint64_t count = positions->size();
  std::sort(positions->begin(), positions->end(),
            [](const Position& a, const Position& b) { return a.id < b.id; });
  auto ranks = moved(conn, *positions);
  if (!ranks) return ranks.error();
  *positions = {};
  if (auto written = write_ranks(conn, *ranks); !written) return written.error();
  if (auto committed = transaction->commit(); !committed) return committed.error();
  return count;
}

}  // namespace

DbResult<std::uint64_t> update_ranks(Connection& conn) {
  auto renumbered = renumber(conn);
  // The positions and the readers' pages, freed by now, are blocks spread
  // over the heap; without a trim the process would stay near its peak.
  malloc_trim(0);
  return renumbered;
}

}  // namespace db
