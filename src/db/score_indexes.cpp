/*
 * Sets aside the two indexes on total_score and rebuilds them around a bulk score rewrite.
 * drop_score_indexes looks up each entry of kScoreIndexes in sqlite_schema and drops only those
 * whose stored SQL equals the entry's create_sql exactly. It returns pointers into the static
 * table, and create_score_indexes later runs create_sql for just those pointers. Both run inside
 * the caller's transaction, so a rollback also undoes the drops.
 */
#include "db/score_indexes.hpp"

#include <string>

#include "db/sqlite.hpp"

namespace db {

namespace {

constexpr ScoreIndex kScoreIndexes[] = {
    {"DROP INDEX idx_ads_total_score", "idx_ads_total_score",
     "CREATE INDEX idx_ads_total_score ON ads(total_score DESC)"},
    {"DROP INDEX idx_ads_ad_label_score", "idx_ads_ad_label_score",
     "CREATE INDEX idx_ads_ad_label_score ON ads(ad_label, total_score DESC)"},
};

constexpr std::string_view kStoredIndexSql =
    "SELECT sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'ads' AND name = ?1";

DbResult<bool> stored_as_defined(Connection& conn, const ScoreIndex& index) {
  auto query = Statement::prepare(conn, kStoredIndexSql);
  if (!query) return query.error();
  query->bind(1, index.name);
  auto row = query->step();
  if (!row) return row.error();
  // False when there is no row (the index is absent), when the sql column is not text, or when the
  // text differs in any way, even in spacing.
  return *row && query->kind(0) == ValueKind::Text && query->text(0) == index.create_sql;
}

}  // namespace

DbResult<std::vector<const ScoreIndex*>> drop_score_indexes(Connection& conn) {
  std::vector<const ScoreIndex*> dropped;
  for (const ScoreIndex& index : kScoreIndexes) {
    auto same = stored_as_defined(conn, index);
    if (!same) return same.error();
    if (!*same) continue;
    if (auto done = conn.exec(std::string(index.drop_sql).c_str()); !done) return done.error();
    dropped.push_back(&index);
  }
  return dropped;
}

DbResult<void> create_score_indexes(Connection& conn,
                                    const std::vector<const ScoreIndex*>& indexes) {
  for (const ScoreIndex* index : indexes) {
    if (auto done = conn.exec(std::string(index->create_sql).c_str()); !done) return done.error();
  }
  return {};
}

}  // namespace db
