/*
 * Tests how scanned ads are prepared for a push to the cloud: the network name taken from an ad's
 * label, the grouping of ads under that name with a cap per network, and the JSON body written for
 * one network's group. ad_with builds an ad with only its label and score set. The grouping test
 * checks that groups hold pointers into the caller's vector and follow its order.
 */
#include "cloud/push_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// All other fields keep the models::Ad defaults, which the bare ad in the body test shows as
// nulls, zeros and a times_seen of 1.
models::Ad ad_with(std::optional<std::string> label, double total_score = 0.0) {
  models::Ad ad;
  ad.ad_label = std::move(label);
  ad.total_score = total_score;
  return ad;
}

TEST(PushNetworkName, IsTheLabelLowerCasedAndTrimmed) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "unknown"},
      {"Unknown", "unknown"},
      {"taboola", "taboola"},
      {"  TaBoOlA \t", "taboola"},
      {"\u3000Outbrain\u00A0", "outbrain"},  // Unicode white space
      {"", ""},
      {" \n ", ""},
      {"Meta Ads", "meta ads"},
      {"\u0130NSTAGRAM", "i\u0307nstagram"},  // full lower-casing
      {"\u039D\u0395\u03A4\u03A3", "\u03BD\u03B5\u03C4\u03C2"},
  };
  for (const auto& [label, name] : cases) {
    SCOPED_TRACE(label.value_or("(none)"));
    EXPECT_EQ(cloud::network_name(label), name);
  }
}

// Three spellings of Taboola all normalize to "taboola". Scores fall from 1000 as the index rises,
// so list order and score order agree. Only the first kAdsPerNetwork of the 250 remain. The absent
// label and "unknown " share one group, while the blank label forms its own "" group.
TEST(PushGroups, KeepTheBestHundredOfEachNetworkInListOrder) {
  std::vector<models::Ad> ads;
  for (int i = 0; i < 250; ++i) {
    const std::string spelling = i % 3 == 0 ? "Taboola" : i % 3 == 1 ? "TABOOLA " : "taboola";
    ads.push_back(ad_with(spelling, 1000.0 - i));
  }
  ads.push_back(ad_with(std::nullopt, 1.0));
  ads.push_back(ad_with("unknown ", 0.5));
  ads.push_back(ad_with("  ", 0.25));

  // The groups point into ads, so the vector must not be resized or destroyed while they are in
  // use.
  const cloud::NetworkGroups groups = cloud::group_by_network(ads);

  ASSERT_EQ(groups.size(), 3u);
  const auto& taboola = groups.at("taboola");
  ASSERT_EQ(taboola.size(), cloud::kAdsPerNetwork);
  // Element i must point at ads[i], which checks both the cut and that order follows the list.
  for (std::size_t i = 0; i < taboola.size(); ++i) EXPECT_EQ(taboola[i], &ads[i]);
  EXPECT_EQ(groups.at("unknown"), (std::vector<const models::Ad*>{&ads[250], &ads[251]}));
  EXPECT_EQ(groups.at(""), (std::vector<const models::Ad*>{&ads[252]}));
}

// Keys are written in alphabetical order, not field order, and only some fields are sent. The id,
// fingerprint, source URL, local paths, raw data and several scores are left out. The label goes
// out untrimmed. Absent texts and integers such as rank become null, while counts and scores
// become 0 or 0.0, and doubles always keep a fraction.
TEST(PushBody, WritesTheCloudMembersInKeyOrder) {
  models::Ad full;
  full.id = 7;
  full.fingerprint = "fp";
  full.headline = "Win \"big\"";
  full.advertiser = "Acme";
  full.source_url = "https://source";
  full.lp_url = "https://lp";
  full.lp_final_url = "https://final";
  full.image_url = "https://img";
  full.video_url = "https://video";
  full.thumbnail_url = "https://thumb";
  full.image_local_path = "images/a.png";
  full.screenshot_path = "screenshots/a.png";
  full.lp_html_path = "lp/a.html";
  full.ad_label = " Taboola";
  full.category = "health";
  full.page_position = 3;
  full.headline_word_count = 2;
  full.headline_has_number = true;
  full.headline_has_question = false;
  full.headline_patterns = "[]";
  full.lp_has_video = true;
  full.lp_has_form = false;
  full.lp_has_cta = true;
  full.lp_cta_text = "Buy";
  full.lp_word_count = 120;
  full.like_count = 10;
  full.comment_count = 4;
  full.share_count = 2;
  full.emoji_reactions = "{}";
  full.first_seen = "2024-01-01 00:00:00";
  full.last_seen = "2024-01-05 12:00:00";
  full.times_seen = 5;
  full.longevity_days = 4.5;
  full.headline_score = 61.0;
  full.engagement_score = 12.25;
  full.image_score = 1.0;
  full.lp_score = 2.0;
  full.freshness_score = 80.0;
  full.saturation_penalty = 3.5;
  full.network_signal_score = 0.1;
  full.velocity_score = 0.2;
  full.multi_network_score = 0.3;
  full.portfolio_score = 0.4;
  full.proven_score = 0.5;
  full.total_score = 87.5;
  full.rank = 1;
  full.raw_data = "{\"x\":1}";
  models::Ad bare;
  bare.fingerprint = "bare";

  EXPECT_EQ(
      cloud::push_body("taboola", {&full, &bare}),
      R"({"ads":[{"ad_label":" Taboola","advertiser":"Acme","category":"health","comment_count":4,)"
      R"("engagement_score":12.25,"first_seen":"2024-01-01 00:00:00","freshness_score":80.0,)"
      R"("headline":"Win \"big\"","headline_has_number":true,"headline_has_question":false,)"
      R"("headline_score":61.0,"headline_word_count":2,"image_url":"https://img",)"
      R"("last_seen":"2024-01-05 12:00:00","like_count":10,"longevity_days":4.5,)"
      R"("lp_cta_text":"Buy","lp_final_url":"https://final","lp_has_cta":true,)"
      R"("lp_has_form":false,"lp_has_video":true,"lp_url":"https://lp",)"
      R"("multi_network_score":0.3,"network_signal_score":0.1,"portfolio_score":0.4,)"
      R"("proven_score":0.5,"rank":1,"saturation_penalty":3.5,"share_count":2,)"
      R"("thumbnail_url":"https://thumb","times_seen":5,"total_score":87.5,)"
      R"("velocity_score":0.2,"video_url":"https://video"},)"
      R"({"ad_label":null,"advertiser":null,"category":null,"comment_count":0,)"
      R"("engagement_score":0.0,"first_seen":null,"freshness_score":0.0,"headline":null,)"
      R"("headline_has_number":false,"headline_has_question":false,"headline_score":0.0,)"
      R"("headline_word_count":null,"image_url":null,"last_seen":null,"like_count":0,)"
      R"("longevity_days":0.0,"lp_cta_text":null,"lp_final_url":null,"lp_has_cta":false,)"
      R"("lp_has_form":false,"lp_has_video":false,"lp_url":null,"multi_network_score":0.0,)"
      R"("network_signal_score":0.0,"portfolio_score":0.0,"proven_score":0.0,"rank":null,)"
      R"("saturation_penalty":0.0,"share_count":0,"thumbnail_url":null,"times_seen":1,)"
      R"("total_score":0.0,"velocity_score":0.0,"video_url":null}],"network":"taboola"})");
}

// Even with an empty name and no ads, both members are written, the network as an empty string.
TEST(PushBody, EmptyNetworkNameIsAnEmptyText) {
  EXPECT_EQ(cloud::push_body("", {}), R"({"ads":[],"network":""})");
}

}  // namespace
