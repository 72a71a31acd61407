#pragma once
// Records the scanner posts to /api/ingest. Read from JSON only.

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

struct IngestBatch {
  std::vector<IngestAd> ads;
};

}  // namespace models
