#pragma once
// Records the scanner posts to /api/ingest. Read from JSON only.
//
// Each struct is described right under it (models/members.hpp): the JSON
// reader's tables (ingest_json.cpp) and the upsert's named binds
// (db/upsert.cpp) derive from the description, and the upsert's statements
// name their parameters after the members (":lp_url"), checked at compile
// time. A new member is a field here plus its name in the description, and
// its column in the INSERT of db/upsert.hpp.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace models {

struct IngestAd {
  std::string fingerprint;
  std::optional<std::string> headline;
  std::optional<std::string> advertiser;
  std::optional<std::string> source_url;
  std::optional<std::string> lp_url;
  std::optional<std::string> lp_final_url;
  std::optional<std::string> image_url;
  std::optional<std::string> video_url;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> ad_label;
  std::optional<std::string> category;
  std::optional<std::int32_t> page_position;
  std::optional<std::int32_t> headline_word_count;
  std::optional<bool> headline_has_number;
  std::optional<bool> headline_has_question;
  std::optional<std::string> headline_patterns;
  std::optional<bool> lp_has_video;
  std::optional<bool> lp_has_form;
  std::optional<bool> lp_has_cta;
  std::optional<std::string> lp_cta_text;
  std::optional<std::int32_t> like_count;
  std::optional<std::int32_t> comment_count;
  std::optional<std::int32_t> share_count;
  std::optional<std::string> emoji_reactions;
  std::optional<std::string> raw_data;
};

BOOST_DESCRIBE_STRUCT(IngestAd, (),
                      (fingerprint, headline, advertiser, source_url, lp_url, lp_final_url,
                       image_url, video_url, thumbnail_url, ad_label, category, page_position,
                       headline_word_count, headline_has_number, headline_has_question,
                       headline_patterns, lp_has_video, lp_has_form, lp_has_cta, lp_cta_text,
                       like_count, comment_count, share_count, emoji_reactions, raw_data))

struct IngestBatch {
  std::vector<IngestAd> ads;
};

BOOST_DESCRIBE_STRUCT(IngestBatch, (), (ads))

}  // namespace models
