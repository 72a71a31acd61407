/*
 * Reads every ad row, scores the rows in parallel with TBB into a vector indexed like the input,
 * and writes all the scores inside one deferred transaction. The rows are read before that
 * transaction begins. A separate function rewrites the rank of every row from total_score in a
 * single UPDATE.
 */
#include "support/literal_scoring.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <vector>

#include "db/scoring_rows.hpp"
#include "scorer/score_ad.hpp"

namespace testing_support {

namespace {

constexpr const char* kReadSql =
    "SELECT id, headline, first_seen, like_count, comment_count, share_count,\n"
    "       times_seen, longevity_days, lp_has_video, lp_has_form, lp_has_cta\n"
    "FROM ads";

// ROW_NUMBER gives 1 to the highest total_score, and rows that tie still get distinct numbers.
constexpr const char* kRanksSql =
    "UPDATE ads SET rank = sub.rn FROM ("
    "SELECT id, ROW_NUMBER() OVER (ORDER BY total_score DESC) AS rn FROM ads"
    ") AS sub WHERE ads.id = sub.id";

db::DbResult<std::vector<db::ScoringRow>> read_all(db::Connection& conn) {
  auto query = db::Statement::prepare(conn, kReadSql);
  if (!query) return query.error();
  std::vector<db::ScoringRow> ads;
  // One row object is reused for every step, and each accepted row is copied into the vector.
  db::ScoringRow ad;
  for (;;) {
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return ads;
    // Rows that read_scoring_row rejects are skipped, so the count can be lower than the number of
    // rows in the table.
    if (db::read_scoring_row(*query, ad)) ads.push_back(ad);
  }
}

}  // namespace

db::DbResult<std::uint64_t> literal_score_all(db::Connection& conn) {
  auto ads = read_all(conn);
  if (!ads) return ads.error();
  // Sized in advance so that each worker writes only to its own slots, with no lock, and the
  // output order matches the input.
  std::vector<db::ScoredAd> scored(ads->size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ads->size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        scored[i] = scorer::score_ad((*ads)[i]);
                      }
                    });
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Deferred);
  if (!transaction) return transaction.error();
  // Each failure returns before commit(), so nothing is committed.
  if (auto written = db::write_scores(conn, scored); !written) return written.error();
  if (auto committed = transaction->commit(); !committed) return committed.error();
  return scored.size();
}

db::DbResult<std::uint64_t> literal_update_ranks(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, kRanksSql);
  if (!stmt) return stmt.error();
  if (auto done = stmt->run(); !done) return done.error();
  // The count is read from the connection right after run(), before any other statement runs on
  // it.
  return static_cast<std::uint64_t>(conn.changes());
}

}  // namespace testing_support
