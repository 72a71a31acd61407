#pragma once
// A store worth scoring: ads with every member the scanner sends, varied
// headlines (numbers, questions, hooks, non-ASCII text), first seen over the
// last 60 days, seen a few times, with spread-out interaction counts. And the
// scores a pass left in it, for replaying its write without the scoring.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/sqlite.hpp"

namespace bench_support {

// Adds `count` new ads. The same count gives the same ads.
void fill_scoring_store(db::Connection& conn, std::size_t count);

// The five scores of one ad, in the order of the pass's UPDATE parameters.
struct StoredScores {
  std::int64_t id = 0;
  double values[5] = {};
};

std::vector<StoredScores> read_stored_scores(db::Connection& conn);

}  // namespace bench_support
