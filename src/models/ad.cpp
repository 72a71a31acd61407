#include "models/ad.hpp"

#include "json/writer.hpp"

namespace models {

void serialize(const Ad& ad, json::Writer& out) {
  out.begin_object();
  out.member("id", ad.id);
  out.member("fingerprint", ad.fingerprint);
  out.member("headline", ad.headline);
  out.member("advertiser", ad.advertiser);
  out.member("source_url", ad.source_url);
  out.member("lp_url", ad.lp_url);
  out.member("lp_final_url", ad.lp_final_url);
  out.member("image_url", ad.image_url);
  out.member("video_url", ad.video_url);
  out.member("thumbnail_url", ad.thumbnail_url);
  out.member("image_local_path", ad.image_local_path);
  out.member("screenshot_path", ad.screenshot_path);
  out.member("lp_html_path", ad.lp_html_path);
  out.member("ad_label", ad.ad_label);
  out.member("category", ad.category);
  out.member("page_position", ad.page_position);
  out.member("headline_word_count", ad.headline_word_count);
  out.member("headline_has_number", ad.headline_has_number);
  out.member("headline_has_question", ad.headline_has_question);
  out.member("headline_patterns", ad.headline_patterns);
  out.member("lp_has_video", ad.lp_has_video);
  out.member("lp_has_form", ad.lp_has_form);
  out.member("lp_has_cta", ad.lp_has_cta);
  out.member("lp_cta_text", ad.lp_cta_text);
  out.member("lp_word_count", ad.lp_word_count);
  out.member("like_count", ad.like_count);
  out.member("comment_count", ad.comment_count);
  out.member("share_count", ad.share_count);
  out.member("emoji_reactions", ad.emoji_reactions);
  out.member("first_seen", ad.first_seen);
  out.member("last_seen", ad.last_seen);
  out.member("times_seen", ad.times_seen);
  out.member("longevity_days", ad.longevity_days);
  out.member("headline_score", ad.headline_score);
  out.member("engagement_score", ad.engagement_score);
  out.member("image_score", ad.image_score);
  out.member("lp_score", ad.lp_score);
  out.member("freshness_score", ad.freshness_score);
  out.member("saturation_penalty", ad.saturation_penalty);
  out.member("network_signal_score", ad.network_signal_score);
  out.member("velocity_score", ad.velocity_score);
  out.member("multi_network_score", ad.multi_network_score);
  out.member("portfolio_score", ad.portfolio_score);
  out.member("proven_score", ad.proven_score);
  out.member("total_score", ad.total_score);
  out.member("rank", ad.rank);
  out.member("raw_data", ad.raw_data);
  out.end_object();
}

}  // namespace models
