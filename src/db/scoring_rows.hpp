#pragma once
// What the scoring pass reads from and writes to table `ads`.

#include <cstdint>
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

struct ScoredAd {
  std::int64_t id = 0;
  double hl_score = 0.0;
  double freshness = 0.0;
  double engagement = 0.0;
  double saturation = 0.0;
  double total = 0.0;
};

// The query of every row of `ads` with the columns scoring needs.
DbResult<Statement> prepare_scoring_rows(Connection& conn);

// Steps `query` (from prepare_scoring_rows) to its end. Unreadable rows are
// skipped; an engine error while stepping is returned, since the rows after
// it would go unscored.
DbResult<std::vector<ScoringRow>> read_scoring_rows(Statement& query);

// The UPDATE that write_scores runs, public so that benchmarks can time the
// same statement on its own.
inline constexpr std::string_view kWriteScoresSql =
    "UPDATE ads SET headline_score=?1, freshness_score=?2, engagement_score=?3,\n"
    "       saturation_penalty=?4, total_score=?5 WHERE id=?6";

// Writes the five score columns of every entry with one prepared UPDATE,
// inside the caller's transaction. The statement is finalized when this
// returns, before the caller commits or rolls back.
DbResult<void> write_scores(Connection& conn, const std::vector<ScoredAd>& scored);

}  // namespace db
