#include "cloud/push_body.hpp"

#include "base/unicode_lower.hpp"
#include "base/unicode_trim.hpp"
#include "json/writer.hpp"

namespace cloud {

namespace {

constexpr std::string_view kNoLabel = "unknown";

// The members the cloud reads, in byte order of the key. Fields that only
// this service uses (paths, raw data, the other scores) stay here.
void write_ad(const models::Ad& ad, json::Writer& out) {
  out.begin_object()
      .member("ad_label", ad.ad_label)
      .member("advertiser", ad.advertiser)
      .member("category", ad.category)
      .member("comment_count", ad.comment_count)
      .member("engagement_score", ad.engagement_score)
      .member("first_seen", ad.first_seen)
      .member("freshness_score", ad.freshness_score)
      .member("headline", ad.headline)
      .member("headline_has_number", ad.headline_has_number)
      .member("headline_has_question", ad.headline_has_question)
      .member("headline_score", ad.headline_score)
      .member("headline_word_count", ad.headline_word_count)
      .member("image_url", ad.image_url)
      .member("last_seen", ad.last_seen)
      .member("like_count", ad.like_count)
      .member("longevity_days", ad.longevity_days)
      .member("lp_cta_text", ad.lp_cta_text)
      .member("lp_final_url", ad.lp_final_url)
      .member("lp_has_cta", ad.lp_has_cta)
      .member("lp_has_form", ad.lp_has_form)
      .member("lp_has_video", ad.lp_has_video)
      .member("lp_url", ad.lp_url)
      .member("multi_network_score", ad.multi_network_score)
      .member("network_signal_score", ad.network_signal_score)
      .member("portfolio_score", ad.portfolio_score)
      .member("proven_score", ad.proven_score)
      .member("rank", ad.rank)
      .member("saturation_penalty", ad.saturation_penalty)
      .member("share_count", ad.share_count)
      .member("thumbnail_url", ad.thumbnail_url)
      .member("times_seen", ad.times_seen)
      .member("total_score", ad.total_score)
      .member("velocity_score", ad.velocity_score)
      .member("video_url", ad.video_url)
      .end_object();
}

}  // namespace

std::string network_name(const std::optional<std::string>& ad_label) {
  const std::string lower = base::lower_unicode(ad_label ? *ad_label : kNoLabel);
  return std::string(base::trim_unicode_whitespace(lower));
}

NetworkGroups group_by_network(const std::vector<models::Ad>& ads) {
  NetworkGroups by_network;
  for (const models::Ad& ad : ads) {
    auto& group = by_network[network_name(ad.ad_label)];
    if (group.size() < kAdsPerNetwork) group.push_back(&ad);
  }
  return by_network;
}

std::string push_body(std::string_view network, const std::vector<const models::Ad*>& ads) {
  std::string body;
  json::Writer out(body);
  out.begin_object().key("ads").begin_array();
  for (const models::Ad* ad : ads) write_ad(*ad, out);
  out.end_array().member("network", network).end_object();
  return body;
}

}  // namespace cloud
