#include "scorer/score_all.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "db/scoring_rows.hpp"
#include "db/sqlite.hpp"
#include "scorer/headline.hpp"
#include "scorer/scores.hpp"

namespace scorer {

namespace {

db::ScoredAd score_ad(const db::ScoringRow& ad) {
  db::ScoredAd scored;
  scored.id = ad.id;
  scored.hl_score = analyze_headline(ad.headline).score;
  scored.freshness = ad.first_seen.empty() ? 5.0 : calc_freshness(ad.first_seen);
  scored.engagement = calc_engagement(ad.likes, ad.comments, ad.shares);
  scored.saturation = calc_saturation(ad.times_seen, ad.longevity_days);
  double lp_score = 0.0;
  if (ad.lp_has_video) lp_score += 3.0;
  if (ad.lp_has_form) lp_score += 3.0;
  if (ad.lp_has_cta) lp_score += 2.0;
  // Summed left to right in this order; longevity counts up to 50 days.
  const double total = 0.25 * scored.hl_score + 0.2 * scored.freshness + 0.2 * scored.engagement +
                       0.15 * lp_score + 0.1 * std::min(0.1 * ad.longevity_days, 5.0) -
                       0.1 * scored.saturation;
  scored.total = std::fmax(total, 0.0);
  return scored;
}

// The pattern searches make scoring the costly step, so it runs on every
// core; each result lands at its ad's index, keeping the read order.
std::vector<db::ScoredAd> score_in_parallel(const std::vector<db::ScoringRow>& ads) {
  std::vector<db::ScoredAd> scored(ads.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ads.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        scored[i] = score_ad(ads[i]);
                      }
                    });
  return scored;
}

// Everything is read first: the write transaction starts only after the
// query is done (and its statement finalized) and scoring has finished.
boost::system::result<std::vector<db::ScoringRow>, PassError> read_all(db::Connection& conn) {
  auto query = db::prepare_scoring_rows(conn);
  if (!query) return PassError(query.error(), false);
  auto ads = db::read_scoring_rows(*query);
  if (!ads) return PassError(ads.error(), true);
  return std::move(*ads);
}

}  // namespace

boost::system::result<std::uint64_t, PassError> score_all_ads(db::Connection& conn) {
  auto ads = read_all(conn);
  if (!ads) return ads.error();
  const std::vector<db::ScoredAd> scored = score_in_parallel(*ads);

  // Deferred: the write lock is taken by the first UPDATE. Any return before
  // commit() rolls the whole pass back.
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Deferred);
  if (!transaction) return PassError(transaction.error(), false);
  if (auto written = db::write_scores(conn, scored); !written) {
    return PassError(written.error(), false);
  }
  if (auto committed = transaction->commit(); !committed) {
    return PassError(committed.error(), false);
  }
  return scored.size();
}

}  // namespace scorer
