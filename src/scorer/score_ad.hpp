#pragma once
// The scores of one ad from the columns the scoring pass reads: headline,
// freshness, engagement, saturation and their weighted total.

#include "db/scoring_rows.hpp"

namespace scorer {

// Pure and thread-safe; freshness is measured at the current time.
db::ScoredAd score_ad(const db::ScoringRow& ad);

}  // namespace scorer
