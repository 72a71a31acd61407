/*
 * Fills the store through the ingest upsert path in batches of at most kSampleBatchSize. Each
 * batch gets its own seed, so its fingerprints are new, and each ad's headline is replaced by one
 * from a single prepared list. One UPDATE then spreads ages, sightings and longevity over the
 * table. read_stored_scores reads back each row's id and five score columns.
 */
#include "support/scoring_store.hpp"

#include <algorithm>

#include "db/upsert.hpp"
#include "support/headlines.hpp"
#include "support/sample_ads.hpp"

namespace bench_support {

namespace {

// Ingest leaves every ad first seen now and seen once; this spreads the ages
// and sightings deterministically by id (multiplicative hashing).
constexpr const char* kSpreadSightings =
    "UPDATE ads SET "
    "first_seen = datetime('now', '-' || ((id * 2654435761) % 5184000) || ' seconds'), "
    "times_seen = 1 + (id * 40503) % 9, "
    "longevity_days = ((id * 69069) % 600) / 10.0";

}  // namespace

void fill_scoring_store(db::Connection& conn, std::size_t count) {
  const std::vector<std::string> headlines = make_headlines(count, 7);
  // For count 7000: seed 1 gives 3000 ads, seed 2 gives 3000, seed 3 gives 1000. headlines[done +
  // i] ties each ad to its own place in the list.
  for (std::size_t done = 0, seed = 1; done < count; ++seed) {
    const std::size_t batch = std::min(kSampleBatchSize, count - done);
    auto ads = make_sample_ads(batch, seed);
    for (std::size_t i = 0; i < batch; ++i) ads[i].headline = headlines[done + i];
    db::upsert_batch(conn, ads).value();
    done += batch;
  }
  // The UPDATE has no WHERE, so it rewrites every row of ads, including rows that were there
  // before this call.
  conn.exec(kSpreadSightings).value();
}

std::vector<StoredScores> read_stored_scores(db::Connection& conn) {
  auto query = db::Statement::prepare(conn,
                                      "SELECT id, headline_score, freshness_score, "
                                      "engagement_score, saturation_penalty, total_score "
                                      "FROM ads")
                   .value();
  std::vector<StoredScores> scores;
  while (query.step().value()) {
    StoredScores row;
    row.id = query.integer(0);
    // Columns 1 to 5 go into values[0] to values[4], in the SELECT's order.
    for (int col = 0; col < 5; ++col) row.values[col] = query.real(col + 1);
    scores.push_back(row);
  }
  return scores;
}

}  // namespace bench_support
