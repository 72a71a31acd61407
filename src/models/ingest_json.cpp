#include "models/ingest_json.hpp"

namespace models {

const json::Record& json_record(json::RecordTag<IngestAd>) {
  static const json::Record record(
      "IngestAd", {
                      json::field<&IngestAd::fingerprint>("fingerprint"),
                      json::field<&IngestAd::headline>("headline"),
                      json::field<&IngestAd::advertiser>("advertiser"),
                      json::field<&IngestAd::source_url>("source_url"),
                      json::field<&IngestAd::lp_url>("lp_url"),
                      json::field<&IngestAd::lp_final_url>("lp_final_url"),
                      json::field<&IngestAd::image_url>("image_url"),
                      json::field<&IngestAd::video_url>("video_url"),
                      json::field<&IngestAd::thumbnail_url>("thumbnail_url"),
                      json::field<&IngestAd::ad_label>("ad_label"),
                      json::field<&IngestAd::category>("category"),
                      json::field<&IngestAd::page_position>("page_position"),
                      json::field<&IngestAd::headline_word_count>("headline_word_count"),
                      json::field<&IngestAd::headline_has_number>("headline_has_number"),
                      json::field<&IngestAd::headline_has_question>("headline_has_question"),
                      json::field<&IngestAd::headline_patterns>("headline_patterns"),
                      json::field<&IngestAd::lp_has_video>("lp_has_video"),
                      json::field<&IngestAd::lp_has_form>("lp_has_form"),
                      json::field<&IngestAd::lp_has_cta>("lp_has_cta"),
                      json::field<&IngestAd::lp_cta_text>("lp_cta_text"),
                      json::field<&IngestAd::like_count>("like_count"),
                      json::field<&IngestAd::comment_count>("comment_count"),
                      json::field<&IngestAd::share_count>("share_count"),
                      json::field<&IngestAd::emoji_reactions>("emoji_reactions"),
                      json::field<&IngestAd::raw_data>("raw_data"),
                  });
  return record;
}

const json::Record& json_record(json::RecordTag<IngestBatch>) {
  static const json::Record record("IngestBatch", {
                                                      json::field<&IngestBatch::ads>("ads"),
                                                  });
  return record;
}

}  // namespace models
