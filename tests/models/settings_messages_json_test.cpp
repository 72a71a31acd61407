/*
 * Tests json::read for the settings request messages, which are read from objects, and for
 * ScanSettingsRequest also from a three-value array. Every refusal here is a data fault whose
 * description names the member path, the reason, and the line and column. expect_refused checks a
 * body against that kind and the exact description.
 */
#include "models/settings_messages_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = json::ReadError::Kind;

template <class T>
void expect_refused(const std::string& body, const std::string& description) {
  SCOPED_TRACE(body);
  const auto result = json::read<T>(body);
  ASSERT_FALSE(result) << "accepted";
  EXPECT_EQ(result.error().kind, Kind::Data);
  EXPECT_EQ(result.error().description, description);
}

TEST(ScanSettingsRequestJson, MembersAreOptionalAndNullIsAbsent) {
  // A null member reads as absent, the same as leaving it out.
  const auto request =
      json::read<models::ScanSettingsRequest>(R"({"interval_minutes":1,"auto_scan":null})").value();
  EXPECT_EQ(request.auto_scan, std::nullopt);
  EXPECT_EQ(request.interval_minutes, 1);
  EXPECT_EQ(request.setup_complete, std::nullopt);

  // interval_minutes is the second of the three array positions.
  const auto array = json::read<models::ScanSettingsRequest>("[null,30,null]").value();
  EXPECT_EQ(array.interval_minutes, 30);
  EXPECT_EQ(array.auto_scan, std::nullopt);
}

TEST(ScanSettingsRequestJson, RefusesWrongKinds) {
  using R = models::ScanSettingsRequest;
  expect_refused<R>(R"({"interval_minutes":30.5})",
                    "interval_minutes: invalid type: floating point `30.5`, expected i32 at line "
                    "1 column 24");
  // A whole-valued float is still refused for an i32 member.
  expect_refused<R>(R"({"interval_minutes":30.0})",
                    "interval_minutes: invalid type: floating point `30.0`, expected i32 at line "
                    "1 column 24");
  expect_refused<R>(
      R"({"interval_minutes":"30"})",
      R"(interval_minutes: invalid type: string "30", expected i32 at line 1 column 24)");
  // One past the int32 maximum is refused as an invalid value, not as a wrong type.
  expect_refused<R>(R"({"interval_minutes":2147483648})",
                    "interval_minutes: invalid value: integer `2147483648`, expected i32 at line 1 "
                    "column 30");
  expect_refused<R>(
      R"({"setup_complete":"true"})",
      R"(setup_complete: invalid type: string "true", expected a boolean at line 1 column 24)");
  // The array form needs all three positions.
  expect_refused<R>("[true]",
                    "invalid length 1, expected struct ScanSettingsRequest with 3 elements at line "
                    "1 column 6");
  expect_refused<R>("7",
                    "invalid type: integer `7`, expected struct ScanSettingsRequest at line 1 "
                    "column 1");
}

TEST(NetworksRequestJson, EnabledIsARequiredListOfTexts) {
  // Undeclared keys such as y are ignored.
  EXPECT_EQ(json::read<models::NetworksRequest>(R"({"enabled":["meta","x"],"y":1})")->enabled,
            (std::vector<std::string>{"meta", "x"}));
  using R = models::NetworksRequest;
  expect_refused<R>("{}", "missing field `enabled` at line 1 column 2");
  expect_refused<R>(R"({"enabled":null})",
                    "enabled: invalid type: null, expected a sequence at line 1 column 15");
  // A faulty list item is named by its index in the path.
  expect_refused<R>(R"({"enabled":["meta",1]})",
                    "enabled[1]: invalid type: integer `1`, expected a string at line 1 column 20");
}

TEST(MediaBuyerModeRequestJson, EnabledIsAnOptionalBoolean) {
  EXPECT_EQ(json::read<models::MediaBuyerModeRequest>("{}")->enabled, std::nullopt);
  EXPECT_EQ(json::read<models::MediaBuyerModeRequest>(R"({"enabled":null})")->enabled,
            std::nullopt);
  EXPECT_EQ(json::read<models::MediaBuyerModeRequest>(R"({"enabled":true})")->enabled, true);
  expect_refused<models::MediaBuyerModeRequest>(
      R"({"enabled":"yes"})",
      R"(enabled: invalid type: string "yes", expected a boolean at line 1 column 16)");
}

TEST(MetaKeywordsRequestJson, KeywordsTakeAnyValueAndTheFlagTravelsAsUseDefaults) {
  const auto given = json::read<models::MetaKeywordsRequest>(
                         R"({"keywords": {"a" : [1, "b"]}, "useDefaults": false})")
                         .value();
  // keywords accepts any JSON value and keeps it as compact JSON text, with the spaces removed.
  EXPECT_EQ(given.keywords, R"({"a":[1,"b"]})");
  EXPECT_EQ(given.use_defaults, false);

  // Absent keywords read as the text null. The flag is read only under the key useDefaults, so
  // use_defaults is ignored here.
  const auto absent = json::read<models::MetaKeywordsRequest>(R"({"use_defaults":false})").value();
  EXPECT_EQ(absent.keywords, "null");
  EXPECT_EQ(absent.use_defaults, std::nullopt);

  expect_refused<models::MetaKeywordsRequest>(
      R"({"keywords":[],"useDefaults":"no"})",
      R"(useDefaults: invalid type: string "no", expected a boolean at line 1 column 33)");
}

}  // namespace
