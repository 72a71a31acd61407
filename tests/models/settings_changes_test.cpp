/*
 * Tests the merge functions that apply a settings request to current values. merge_scan_settings
 * replaces only the members a request supplies and clamps a supplied interval to 5..10080.
 * merge_scoring_weights takes a raw JSON body and changes a weight only when a number sits under
 * its exact key, clamped to 0..10. requested_keywords turns a comma-separated text or a list into
 * trimmed texts.
 */
#include "models/settings_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Builds a request that supplies only the interval, so the other members stay absent.
models::ScanSettingsRequest interval(std::int32_t minutes) {
  models::ScanSettingsRequest request;
  request.interval_minutes = minutes;
  return request;
}

TEST(MergeScanSettings, SuppliedMembersReplaceAndTheIntervalIsHeldToItsRange) {
  const models::ScanSettings current{true, 1, false};  // stored outside the range
  // An empty request leaves a stored interval untouched even when it lies outside the range; the
  // clamp applies only to a supplied interval.
  EXPECT_EQ(models::merge_scan_settings(current, {}).interval_minutes, 1);

  // Each pair is a supplied interval and the value kept: anything below 5 becomes 5 and anything
  // above 10080 becomes 10080, including the int32 extremes.
  const std::pair<std::int32_t, std::int32_t> intervals[] = {
      {-2147483648, 5}, {-1, 5},        {0, 5},         {4, 5},         {5, 5},
      {6, 6},           {10080, 10080}, {10081, 10080}, {20000, 10080}, {2147483647, 10080},
  };
  for (const auto& [given, kept] : intervals) {
    EXPECT_EQ(models::merge_scan_settings(current, interval(given)).interval_minutes, kept)
        << given;
  }
  models::ScanSettingsRequest flags;
  flags.auto_scan = false;
  flags.setup_complete = true;
  const auto merged = models::merge_scan_settings(current, flags);
  EXPECT_FALSE(merged.auto_scan);
  EXPECT_TRUE(merged.setup_complete);
  EXPECT_EQ(merged.interval_minutes, 1);
}

// Lists the weights in kScoringWeightMembers order through each member pointer, so two weight sets
// compare as whole vectors.
std::vector<double> weights_of(const models::ScoringWeights& w) {
  std::vector<double> out;
  for (const auto& m : models::kScoringWeightMembers) out.push_back(w.*m.value);
  return out;
}

TEST(MergeScoringWeights, NumbersUnderExactKeysAreClamped) {
  models::ScoringWeights current;
  current.lp_score = 50.0;  // stored outside the range, kept unless supplied
  // Values beyond the range are clamped (12 to 10, 1e300 to 10, -3 to 0). null, a text "4" and a
  // miscased key change nothing, so multi_network_score, portfolio_score and proven_score keep
  // their defaults 1.5, 0.5 and 0.0.
  const auto merged = models::merge_scoring_weights(
      current,
      R"({"headline_score":12,"engagement_score":-3,"image_score":4,"freshness_score":0.25,)"
      R"("saturation_penalty":10.0,"network_signal_score":1e300,"velocity_score":-0.0001,)"
      R"("Portfolio_score":9,"proven_score":"4","multi_network_score":null,"other":3})");
  EXPECT_EQ(merged.headline_score, 10.0);
  EXPECT_EQ(merged.engagement_score, 0.0);
  EXPECT_EQ(merged.image_score, 4.0);
  EXPECT_EQ(merged.lp_score, 50.0);
  EXPECT_EQ(merged.freshness_score, 0.25);
  EXPECT_EQ(merged.saturation_penalty, 10.0);
  EXPECT_EQ(merged.network_signal_score, 10.0);
  EXPECT_EQ(merged.velocity_score, 0.0);
  EXPECT_EQ(merged.multi_network_score, 1.5);
  EXPECT_EQ(merged.portfolio_score, 0.5);
  EXPECT_EQ(merged.proven_score, 0.0);
}

TEST(MergeScoringWeights, OnlyObjectsChangeWeightsAndTheLastOfARepeatedKeyCounts) {
  const models::ScoringWeights defaults;
  // Bodies that are not objects, and values that are not numbers, leave every weight at its
  // default.
  for (const char* body : {"[1,2,3]", "4", R"("headline_score")", "null", "true", "{}",
                           R"({"headline_score":[5],"lp_score":{"x":1},"image_score":true})"}) {
    EXPECT_EQ(weights_of(models::merge_scoring_weights(defaults, body)), weights_of(defaults))
        << body;
  }
  // With a repeated key the last occurrence decides: a later number wins, and a later text leaves
  // the default 2.5 even though an earlier number was given.
  EXPECT_EQ(models::merge_scoring_weights(defaults, R"({"lp_score":1,"lp_score":7})").lp_score,
            7.0);
  EXPECT_EQ(models::merge_scoring_weights(defaults, R"({"lp_score":1,"lp_score":"7"})").lp_score,
            2.5);
}

TEST(RequestedKeywords, ThreeShapes) {
  // A text is split on commas and trimmed, including Unicode space characters; empty pieces are
  // dropped and duplicates kept. A list keeps each non-empty text item whole, even one containing
  // a comma, and skips other kinds. Any other JSON value yields nothing.
  const std::pair<const char*, Texts> cases[] = {
      {R"(" a , b,,c ")", {"a", "b", "c"}},
      {R"("x,x, x")", {"x", "x", "x"}},
      {R"(",, ,")", {}},
      {R"("")", {}},
      {R"("\u3000shoes\u00a0,\u2003boots")", {"shoes", "boots"}},
      {R"(["a,b"," c ",3,null,"",true,["d"],{"e":"f"},"g"])", {"a,b", "c", "g"}},
      {"[]", {}},
      {"null", {}},
      {"12", {}},
      {"false", {}},
      {R"({"keywords":"a"})", {}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(models::requested_keywords(value), expected) << value;
  }
}

}  // namespace
