#include "models/ad.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/writer.hpp"

namespace {

// Serializes into a fresh string so each test compares the complete output.
std::string to_json(const models::Ad& ad) {
  std::string out;
  json::Writer writer(out);
  models::serialize(ad, writer);
  return out;
}

// Doubles are written with a fractional part even when whole (0.0), while integers are written
// without one.
TEST(AdJson, DefaultAdWritesAll47MembersWithNullsAndZeroes) {
  models::Ad ad;
  ad.id = 7;
  ad.fingerprint = "fp";
  EXPECT_EQ(to_json(ad),
            R"({"id":7,"fingerprint":"fp","headline":null,"advertiser":null,"source_url":null,)"
            R"("lp_url":null,"lp_final_url":null,"image_url":null,"video_url":null,)"
            R"("thumbnail_url":null,"image_local_path":null,"screenshot_path":null,)"
            R"("lp_html_path":null,"ad_label":null,"category":null,"page_position":null,)"
            R"("headline_word_count":null,"headline_has_number":false,)"
            R"("headline_has_question":false,"headline_patterns":null,"lp_has_video":false,)"
            R"("lp_has_form":false,"lp_has_cta":false,"lp_cta_text":null,"lp_word_count":null,)"
            R"("like_count":0,"comment_count":0,"share_count":0,"emoji_reactions":null,)"
            R"("first_seen":null,"last_seen":null,"times_seen":1,"longevity_days":0.0,)"
            R"("headline_score":0.0,"engagement_score":0.0,"image_score":0.0,"lp_score":0.0,)"
            R"("freshness_score":0.0,"saturation_penalty":0.0,"network_signal_score":0.0,)"
            R"("velocity_score":0.0,"multi_network_score":0.0,"portfolio_score":0.0,)"
            R"("proven_score":0.0,"total_score":0.0,"rank":null,"raw_data":null})");
}

// Every member set to a value of its own, so that a member written from the
// wrong field or under the wrong key shows.
TEST(AdJson, FullAdWritesEachFieldUnderItsKey) {
  models::Ad ad;
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Getting it back unchanged
  // shows id is written as an integer.
  ad.id = 9007199254740993;
  // The quote and the backslash must come back escaped.
  ad.fingerprint = "f\"p\\";
  // The newline is escaped, while the three-byte UTF-8 sequence passes through unescaped, as the
  // expected string shows.
  ad.headline = "Line\nbreak \xE2\x82\xAC";
  ad.advertiser = "adv";
  ad.source_url = "src";
  // An empty text is present, so it is written as an empty string, not as null.
  ad.lp_url = "";
  ad.lp_final_url = "final";
  ad.image_url = "img";
  ad.video_url = "vid";
  ad.thumbnail_url = "thumb";
  ad.image_local_path = "ilp";
  ad.screenshot_path = "shot";
  ad.lp_html_path = "html";
  ad.ad_label = "Taboola";
  ad.category = "cat";
  ad.page_position = -3;
  ad.headline_word_count = 4;
  ad.headline_has_number = true;
  ad.headline_has_question = false;
  ad.headline_patterns = "p";
  ad.lp_has_video = true;
  ad.lp_has_form = false;
  ad.lp_has_cta = true;
  ad.lp_cta_text = "Buy";
  // The int32 maximum must be written in full.
  ad.lp_word_count = 2147483647;
  ad.like_count = 10;
  ad.comment_count = 11;
  ad.share_count = -12;
  ad.emoji_reactions = "e";
  ad.first_seen = "2024-01-02 03:04:05";
  ad.last_seen = "2024-01-03 03:04:05";
  ad.times_seen = 13;
  ad.longevity_days = 1.5;
  ad.headline_score = 2.0;
  ad.engagement_score = 0.1;
  // 1e-7 and 1e17 show that very small and very large doubles are written in exponent form without
  // a fractional zero.
  ad.image_score = 1e-7;
  ad.lp_score = 1e17;
  ad.freshness_score = -0.25;
  // NaN and infinity have no JSON form, and the expected output writes both as null.
  ad.saturation_penalty = std::numeric_limits<double>::quiet_NaN();
  ad.network_signal_score = std::numeric_limits<double>::infinity();
  ad.velocity_score = 3.0;
  ad.multi_network_score = 4.0;
  ad.portfolio_score = 5.0;
  ad.proven_score = 6.0;
  ad.total_score = 77.125;
  ad.rank = 1;
  // raw_data holds JSON text, but it is written as an escaped string, not embedded as an object.
  ad.raw_data = R"({"k":1})";
  EXPECT_EQ(to_json(ad),
            R"({"id":9007199254740993,"fingerprint":"f\"p\\","headline":"Line\nbreak )"
            "\xE2\x82\xAC"
            R"(","advertiser":"adv","source_url":"src","lp_url":"","lp_final_url":"final",)"
            R"("image_url":"img","video_url":"vid","thumbnail_url":"thumb",)"
            R"("image_local_path":"ilp","screenshot_path":"shot","lp_html_path":"html",)"
            R"("ad_label":"Taboola","category":"cat","page_position":-3,)"
            R"("headline_word_count":4,"headline_has_number":true,)"
            R"("headline_has_question":false,"headline_patterns":"p","lp_has_video":true,)"
            R"("lp_has_form":false,"lp_has_cta":true,"lp_cta_text":"Buy",)"
            R"("lp_word_count":2147483647,"like_count":10,"comment_count":11,)"
            R"("share_count":-12,"emoji_reactions":"e","first_seen":"2024-01-02 03:04:05",)"
            R"("last_seen":"2024-01-03 03:04:05","times_seen":13,"longevity_days":1.5,)"
            R"("headline_score":2.0,"engagement_score":0.1,"image_score":1e-7,)"
            R"("lp_score":1e17,"freshness_score":-0.25,"saturation_penalty":null,)"
            R"("network_signal_score":null,"velocity_score":3.0,"multi_network_score":4.0,)"
            R"("portfolio_score":5.0,"proven_score":6.0,"total_score":77.125,"rank":1,)"
            R"("raw_data":"{\"k\":1}"})");
}

}  // namespace
