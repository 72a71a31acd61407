/*
 * Turns the stored ads into the cloud's push bodies. group_by_network files each ad under the name
 * that network_name derives from its label, keeping pointers into the caller's vector. push_body
 * writes one network's list as JSON, each ad through write_ad with the fixed PushMembers list, so
 * the groups stay usable only while that vector lives unchanged.
 */
#include "cloud/push_body.hpp"

#include <algorithm>

#include "base/unicode_lower.hpp"
#include "base/unicode_trim.hpp"
#include "json/writer.hpp"
#include "models/members_writer.hpp"

namespace cloud {

namespace {

constexpr std::string_view kNoLabel = "unknown";

// The members the cloud reads, in byte order of the key. Fields that only
// this service uses (paths, raw data, the other scores) stay here.
using models::Ad;
using PushMembers =
    models::MemberList<&Ad::ad_label, &Ad::advertiser, &Ad::category, &Ad::comment_count,
                       &Ad::engagement_score, &Ad::first_seen, &Ad::freshness_score, &Ad::headline,
                       &Ad::headline_has_number, &Ad::headline_has_question, &Ad::headline_score,
                       &Ad::headline_word_count, &Ad::image_url, &Ad::last_seen, &Ad::like_count,
                       &Ad::longevity_days, &Ad::lp_cta_text, &Ad::lp_final_url, &Ad::lp_has_cta,
                       &Ad::lp_has_form, &Ad::lp_has_video, &Ad::lp_url, &Ad::multi_network_score,
                       &Ad::network_signal_score, &Ad::portfolio_score, &Ad::proven_score,
                       &Ad::rank, &Ad::saturation_penalty, &Ad::share_count, &Ad::thumbnail_url,
                       &Ad::times_seen, &Ad::total_score, &Ad::velocity_score, &Ad::video_url>;

// Both checks run at compile time: adding, dropping or misplacing a member in PushMembers stops
// the build instead of changing what the cloud reads.
static_assert(models::member_count<PushMembers> == 34);
static_assert(std::ranges::is_sorted(models::member_names<PushMembers>()),
              "the cloud reads the members of a pushed ad in byte order of the key");

void write_ad(const Ad& ad, json::Writer& out) {
  out.begin_object();
  models::write_members<PushMembers>(ad, out);
  out.end_object();
}

}  // namespace

std::string network_name(const std::optional<std::string>& ad_label) {
  // Lower-casing comes before trimming, so "  Facebook " and "facebook" fall into one group,
  // "facebook".
  const std::string lower = base::lower_unicode(ad_label ? *ad_label : kNoLabel);
  return std::string(base::trim_unicode_whitespace(lower));
}

NetworkGroups group_by_network(const std::vector<models::Ad>& ads) {
  NetworkGroups by_network;
  for (const models::Ad& ad : ads) {
    auto& group = by_network[network_name(ad.ad_label)];
    // operator[] creates the group at a network's first ad. Once it holds 100 ads, later ads of
    // that network are skipped, so which ones stay depends only on the order of `ads`.
    if (group.size() < kAdsPerNetwork) group.push_back(&ad);
  }
  return by_network;
}

std::string push_body(std::string_view network, const std::vector<const models::Ad*>& ads) {
  std::string body;
  json::Writer out(body);
  out.begin_object().key("ads").begin_array();
  for (const models::Ad* ad : ads) write_ad(*ad, out);
  // "ads" is written before "network", which keeps the body's own keys in byte order too.
  out.end_array().member("network", network).end_object();
  return body;
}

}  // namespace cloud
