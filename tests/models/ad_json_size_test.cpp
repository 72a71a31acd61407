/*
 * Checks that models::json_size_bound is at least the number of bytes models::serialize writes for
 * an Ad, once for a default ad and once for an ad filled to its widest. Each test writes the ad
 * through json::Writer into a string and compares that string's size with the bound. The widest
 * case also requires the bound to stay within 1000 bytes of the real size.
 */
#include "models/ad_json_size.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/writer.hpp"

namespace {

// Writes the ad into a fresh string, so the bound is compared with the exact number of bytes
// written.
std::size_t json_size(const models::Ad& ad) {
  std::string out;
  json::Writer writer(out);
  models::serialize(ad, writer);
  return out.size();
}

TEST(AdJsonSize, BoundsTheDefaultAd) {
  const models::Ad ad;
  EXPECT_GE(models::json_size_bound(ad), json_size(ad));
}

// Every text long and full of escapes, every number at its widest: a text
// left out of the bound would show by far more than the numbers' margin.
TEST(AdJsonSize, BoundsTheWidestAd) {
  std::string text(5000, 'x');
  // Appends a quote, a backslash, a newline and two control bytes, all of which JSON must escape,
  // plus a multi-byte UTF-8 letter. The bound must therefore allow for escapes growing the text,
  // not just its raw length.
  text += "\"\\\n\x01\x1f caf\xC3\xA9";
  // The negative smallest normal double needs a sign, 17 significant digits and a three-digit
  // exponent.
  constexpr double kWidestDouble = -2.2250738585072014e-308;
  constexpr std::int32_t kWidestInt = std::numeric_limits<std::int32_t>::min();

  models::Ad ad;
  ad.id = std::numeric_limits<std::int64_t>::min();
  ad.fingerprint = text;
  for (auto* field :
       {&ad.headline, &ad.advertiser, &ad.source_url, &ad.lp_url, &ad.lp_final_url, &ad.image_url,
        &ad.video_url, &ad.thumbnail_url, &ad.image_local_path, &ad.screenshot_path,
        &ad.lp_html_path, &ad.ad_label, &ad.category, &ad.headline_patterns, &ad.lp_cta_text,
        &ad.emoji_reactions, &ad.first_seen, &ad.last_seen, &ad.raw_data}) {
    *field = text;
  }
  for (auto* field : {&ad.page_position, &ad.headline_word_count, &ad.lp_word_count, &ad.rank}) {
    *field = kWidestInt;
  }
  for (auto* field : {&ad.like_count, &ad.comment_count, &ad.share_count, &ad.times_seen}) {
    *field = kWidestInt;
  }
  for (auto* field :
       {&ad.longevity_days, &ad.headline_score, &ad.engagement_score, &ad.image_score, &ad.lp_score,
        &ad.freshness_score, &ad.saturation_penalty, &ad.network_signal_score, &ad.velocity_score,
        &ad.multi_network_score, &ad.portfolio_score, &ad.proven_score, &ad.total_score}) {
    *field = kWidestDouble;
  }
  const std::size_t size = json_size(ad);
  const std::size_t bound = models::json_size_bound(ad);
  EXPECT_GE(bound, size);
  EXPECT_LE(bound, size + 1000);  // tight on the texts
}

}  // namespace
