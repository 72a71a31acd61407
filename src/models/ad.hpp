#pragma once
// Ad: one stored row of table `ads`, fields in column order. Built only by
// db::row_to_ad; written as JSON by serialize().
//
// The description under the struct (BOOST_DESCRIBE_STRUCT) is the one list
// of its fields that the rest derives from: the column list and row mapping
// (db/row_to_ad.cpp), the JSON writer (ad.cpp), the upsert's stored values
// for absent ingest members (db/upsert.cpp). A new column is a field in the
// struct and its name at the same place in the description (ad.cpp refuses
// to compile when the two differ), plus its line in the literal schema text
// (db/schema.cpp), which tests/db/schema_test.cpp holds against this list.
// A field's default is also what a NULL in its column reads as; optional
// fields read NULL as absent.
//
// Subsets, such as an export's columns or the members of a pushed object, are
// named once as a list of pointers to members and walked like the whole
// record (models/members.hpp):
//
//   using PushMembers = models::MemberList<&Ad::ad_label, &Ad::advertiser, ...>;
//   models::write_members<PushMembers>(ad, writer);  // models/members_writer.hpp

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace json {
class Writer;
}

namespace models {

struct Ad {
  std::int64_t id = 0;
  std::string fingerprint;
  std::optional<std::string> headline;
  std::optional<std::string> advertiser;
  std::optional<std::string> source_url;
  std::optional<std::string> lp_url;
  std::optional<std::string> lp_final_url;
  std::optional<std::string> image_url;
  std::optional<std::string> video_url;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> image_local_path;
  std::optional<std::string> screenshot_path;
  std::optional<std::string> lp_html_path;
  std::optional<std::string> ad_label;
  std::optional<std::string> category;
  std::optional<std::int32_t> page_position;
  std::optional<std::int32_t> headline_word_count;
  bool headline_has_number = false;
  bool headline_has_question = false;
  std::optional<std::string> headline_patterns;
  bool lp_has_video = false;
  bool lp_has_form = false;
  bool lp_has_cta = false;
  std::optional<std::string> lp_cta_text;
  std::optional<std::int32_t> lp_word_count;
  std::int32_t like_count = 0;
  std::int32_t comment_count = 0;
  std::int32_t share_count = 0;
  std::optional<std::string> emoji_reactions;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  std::int32_t times_seen = 1;
  double longevity_days = 0.0;
  double headline_score = 0.0;
  double engagement_score = 0.0;
  double image_score = 0.0;
  double lp_score = 0.0;
  double freshness_score = 0.0;
  double saturation_penalty = 0.0;
  double network_signal_score = 0.0;
  double velocity_score = 0.0;
  double multi_network_score = 0.0;
  double portfolio_score = 0.0;
  double proven_score = 0.0;
  double total_score = 0.0;
  std::optional<std::int32_t> rank;
  std::optional<std::string> raw_data;
};

BOOST_DESCRIBE_STRUCT(Ad, (),
                      (id, fingerprint, headline, advertiser, source_url, lp_url, lp_final_url,
                       image_url, video_url, thumbnail_url, image_local_path, screenshot_path,
                       lp_html_path, ad_label, category, page_position, headline_word_count,
                       headline_has_number, headline_has_question, headline_patterns, lp_has_video,
                       lp_has_form, lp_has_cta, lp_cta_text, lp_word_count, like_count,
                       comment_count, share_count, emoji_reactions, first_seen, last_seen,
                       times_seen, longevity_days, headline_score, engagement_score, image_score,
                       lp_score, freshness_score, saturation_penalty, network_signal_score,
                       velocity_score, multi_network_score, portfolio_score, proven_score,
                       total_score, rank, raw_data))

// Writes all 47 members in declaration order.
void serialize(const Ad& ad, json::Writer& out);

}  // namespace models
