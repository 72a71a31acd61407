/*
 * Scores one ad row. Headline, freshness, engagement and saturation come from their own functions.
 * Three landing-page flags add up to 8 more points. The weighted total, with saturation
 * subtracted, is clamped at zero.
 */
#include "scorer/score_ad.hpp"

#include <algorithm>
#include <cmath>

#include "scorer/headline.hpp"
#include "scorer/scores.hpp"

namespace scorer {

db::ScoredAd score_ad(const db::ScoringRow& ad) {
  db::ScoredAd scored;
  scored.id = ad.id;
  db::ScoreColumns& s = scored.scores;
  s.hl_score = analyze_headline(ad.headline).score;
  // An empty first-seen text gets the same 5.0 that calc_freshness gives an unreadable one,
  // without parsing it.
  s.freshness = ad.first_seen.empty() ? 5.0 : calc_freshness(ad.first_seen);
  s.engagement = calc_engagement(ad.likes, ad.comments, ad.shares);
  s.saturation = calc_saturation(ad.times_seen, ad.longevity_days);
  double lp_score = 0.0;
  if (ad.lp_has_video) lp_score += 3.0;
  if (ad.lp_has_form) lp_score += 3.0;
  if (ad.lp_has_cta) lp_score += 2.0;
  // Summed left to right in this order; longevity counts up to 50 days.
  const double total = 0.25 * s.hl_score + 0.2 * s.freshness + 0.2 * s.engagement +
                       0.15 * lp_score + 0.1 * std::min(0.1 * ad.longevity_days, 5.0) -
                       0.1 * s.saturation;
  s.total = std::fmax(total, 0.0);
  return scored;
}

}  // namespace scorer
