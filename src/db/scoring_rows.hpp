#pragma once
// What the scoring pass reads from and writes to table `ads`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace db {

// The columns of one ad that its scores depend on, NULLs already replaced.
struct ScoringRow {
  std::int64_t id = 0;
  std::string headline;
  std::string first_seen;
  std::int32_t likes = 0;
  std::int32_t comments = 0;
  std::int32_t shares = 0;
  std::int32_t times_seen = 1;
  double longevity_days = 0.0;
  bool lp_has_video = false;
  bool lp_has_form = false;
  bool lp_has_cta = false;
};

// The five score columns, in the order of the UPDATE's parameters.
struct ScoreColumns {
  double hl_score = 0.0;
  double freshness = 0.0;
  double engagement = 0.0;
  double saturation = 0.0;
  double total = 0.0;
};

// Bit for bit: writing `b` over `a` would store exactly what is there.
bool same_bits(const ScoreColumns& a, const ScoreColumns& b);

struct ScoredAd {
  std::int64_t id = 0;
  ScoreColumns scores;
};

// One row as the pass reads it: the inputs, and the scores stored at the
// time of the read (nullopt when any of the five is not a REAL value, which
// no write of the pass leaves behind).
struct ReadAd {
  ScoringRow row;
  std::optional<ScoreColumns> stored;
};

// The query of every row of `ads`, in the engine's table order: the columns
// scoring needs, then the five score columns.
DbResult<Statement> prepare_scoring_rows(Connection& conn);

// The same query for the rows whose id is between `first` and `last`
// inclusive, in id order.
DbResult<Statement> prepare_scoring_rows(Connection& conn, std::int64_t first, std::int64_t last);

// Reads columns 0 to 10 of the current row (id, headline, first_seen,
// like_count, comment_count, share_count, times_seen, longevity_days and the
// three landing-page flags) into `into`, reusing its texts' memory. False
// when a value breaks the reading rules: the row is unreadable.
bool read_scoring_row(const Statement& row, ScoringRow& into);

// Steps `query` (from prepare_scoring_rows) on until `ads` is full or the
// rows are done, and returns how many entries it filled; fewer than
// ads.size() means the end was reached. Unreadable rows are skipped. An
// engine error while stepping is returned, since the rows after it would go
// unscored.
DbResult<std::size_t> read_scoring_rows(Statement& query, std::span<ReadAd> ads);

// The counter the engine moves whenever another connection commits a change
// to the database file; equal values mean nothing was written in between.
DbResult<std::int64_t> data_version(Connection& conn);

// Of `computed` (ascending ids), the entries whose five scores differ from
// those stored now, in the same order; ids no longer stored are left out.
DbResult<std::vector<ScoredAd>> changed_scores(Connection& conn,
                                               const std::vector<ScoredAd>& computed);

// The UPDATE that write_scores runs, public so that benchmarks and tests can
// run the same statement on its own.
inline constexpr std::string_view kWriteScoresSql =
    "UPDATE ads SET headline_score=?1, freshness_score=?2, engagement_score=?3,\n"
    "       saturation_penalty=?4, total_score=?5 WHERE id=?6";

// Writes the five score columns of every entry with one prepared UPDATE,
// inside the caller's transaction. The statement is finalized when this
// returns, before the caller commits or rolls back.
DbResult<void> write_scores(Connection& conn, std::span<const ScoredAd> scored);

}  // namespace db
