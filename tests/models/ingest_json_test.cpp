/*
 * Tests json::read<IngestBatch> and the record tables behind it. A batch is an object with one
 * required "ads" list, or a one-element array holding that list. Each ad is either an object keyed
 * by field name or a 25-value array in field order, and only fingerprint is required. Accepted
 * input is checked field by field. Refused input is checked for its kind (syntax or data) and for
 * its exact description, which gives a path such as ads[2].like_count plus a line and column. The
 * last two tests compare the IngestAd and IngestBatch tables with models::Members<IngestAd>.
 */
#include "models/ingest_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "models/members.hpp"

namespace {

using Kind = json::ReadError::Kind;
using models::IngestAd;
using models::IngestBatch;

// Records a refusal as a test failure but still returns an empty batch, so the caller's own checks
// run and fail instead of the test stopping.
IngestBatch read(const std::string& body) {
  auto batch = json::read<IngestBatch>(body);
  if (!batch) ADD_FAILURE() << body << " refused: " << batch.error().description;
  return batch ? std::move(*batch) : IngestBatch{};
}

// The 25 values of an ad's array form, a fingerprint and 24 nulls, followed by
// `extra` ones.
std::string ad_array(const std::vector<std::string>& extra = {}) {
  std::string out = R"(["fp")";
  for (int i = 0; i < 24; ++i) out += ",null";
  // Each `extra` value lands after the 25th position, so any extra value makes the array too long.
  for (const auto& value : extra) out += "," + value;
  return out + "]";
}

TEST(IngestJson, ReadsBatches) {
  EXPECT_TRUE(read(R"({"ads":[]})").ads.empty());
  // This is the array form of a batch: a one-element array whose element is an empty ads list.
  EXPECT_TRUE(read("[[]]").ads.empty());

  const auto one = read(R"({"ads":[{"fingerprint":"a"}]})");
  ASSERT_EQ(one.ads.size(), 1u);
  EXPECT_EQ(one.ads[0].fingerprint, "a");
  // Absent optional members stay disengaged; they do not take an empty or zero value.
  EXPECT_FALSE(one.ads[0].headline);
  EXPECT_FALSE(one.ads[0].like_count);
  EXPECT_FALSE(one.ads[0].raw_data);

  const auto texts = read(R"({"ads":[{"fingerprint":"","headline":""},{"fingerprint":"b",)"
                          R"("headline":null,"like_count":-1}]})");
  ASSERT_EQ(texts.ads.size(), 2u);
  EXPECT_EQ(texts.ads[0].fingerprint, "");
  // An empty string is a present value, distinct from null: headline "" is engaged, while headline
  // null is absent.
  EXPECT_EQ(texts.ads[0].headline, "");
  EXPECT_FALSE(texts.ads[1].headline);
  EXPECT_EQ(texts.ads[1].like_count, -1);
}

TEST(IngestJson, IgnoresKeysItDoesNotDeclare) {
  // Keys match exactly and case-sensitively. Fingerprint, FINGERPRINT, a key with a trailing
  // space, adLabel, scanner and ADS are all skipped whatever their value types, and a repeated
  // undeclared key x raises no duplicate error.
  const auto batch = read(R"({"scanner":{"ads":null},"ads":[{"Fingerprint":5,"FINGERPRINT":[],)"
                          R"("adLabel":"x","fingerprint ":{},"fingerprint":"a","x":1,"x":2}],)"
                          R"("ADS":null})");
  ASSERT_EQ(batch.ads.size(), 1u);
  EXPECT_EQ(batch.ads[0].fingerprint, "a");
  EXPECT_FALSE(batch.ads[0].ad_label);
}

// Every member lands in its own field, from the object form and from the
// array form alike; one list may mix the two forms.
TEST(IngestJson, ReadsEveryMember) {
  const std::string object =
      R"({"fingerprint":"f","headline":"h","advertiser":"a","source_url":"s","lp_url":"l",)"
      R"("lp_final_url":"lf","image_url":"i","video_url":"v","thumbnail_url":"t","ad_label":"al",)"
      R"("category":"c","page_position":1,"headline_word_count":2,"headline_has_number":true,)"
      R"("headline_has_question":false,"headline_patterns":"hp","lp_has_video":true,)"
      R"("lp_has_form":false,"lp_has_cta":true,"lp_cta_text":"ct","like_count":3,)"
      R"("comment_count":4,"share_count":5,"emoji_reactions":"e","raw_data":"{\"r\":1}"})";
  // The same values by position, following the order of the object form above.
  const std::string array =
      R"(["f","h","a","s","l","lf","i","v","t","al","c",1,2,true,false,"hp",true,false,true,)"
      R"("ct",3,4,5,"e","{\"r\":1}"])";
  // Both forms are mixed in one ads list.
  const auto batch = read(R"({"ads":[)" + object + "," + array + "]}");
  ASSERT_EQ(batch.ads.size(), 2u);
  for (const IngestAd& ad : batch.ads) {
    EXPECT_EQ(ad.fingerprint, "f");
    EXPECT_EQ(ad.headline, "h");
    EXPECT_EQ(ad.advertiser, "a");
    EXPECT_EQ(ad.source_url, "s");
    EXPECT_EQ(ad.lp_url, "l");
    EXPECT_EQ(ad.lp_final_url, "lf");
    EXPECT_EQ(ad.image_url, "i");
    EXPECT_EQ(ad.video_url, "v");
    EXPECT_EQ(ad.thumbnail_url, "t");
    EXPECT_EQ(ad.ad_label, "al");
    EXPECT_EQ(ad.category, "c");
    EXPECT_EQ(ad.page_position, 1);
    EXPECT_EQ(ad.headline_word_count, 2);
    EXPECT_EQ(ad.headline_has_number, true);
    EXPECT_EQ(ad.headline_has_question, false);
    EXPECT_EQ(ad.headline_patterns, "hp");
    EXPECT_EQ(ad.lp_has_video, true);
    EXPECT_EQ(ad.lp_has_form, false);
    EXPECT_EQ(ad.lp_has_cta, true);
    EXPECT_EQ(ad.lp_cta_text, "ct");
    EXPECT_EQ(ad.like_count, 3);
    EXPECT_EQ(ad.comment_count, 4);
    EXPECT_EQ(ad.share_count, 5);
    EXPECT_EQ(ad.emoji_reactions, "e");
    EXPECT_EQ(ad.raw_data, R"({"r":1})");
  }
  // The 24 nulls from ad_array read as absent members, not as refusals.
  EXPECT_EQ(read(R"({"ads":[)" + ad_array() + "]}").ads.at(0).fingerprint, "fp");
}

// One expected refusal: the body, whether it fails as syntax or as data, and the full description.
struct Refusal {
  std::string body;
  Kind kind;
  std::string description;
};

TEST(IngestJson, Refusals) {
  // The column in each description is that of the last character read when the fault was found. In
  // the first case, column 10 is the empty ad's closing brace, and an empty body gives column 0.
  // Floats are named by their reformatted value (1e3 as `1000.0`), and even whole floats are
  // refused for i32. "[]" is a data fault, but a second element in "[[],[]]" is read as trailing
  // characters. ads[0].? marks a fault found before the next key could be read.
  const std::vector<Refusal> cases = {
      {R"({"ads":[{}]})", Kind::Data, "ads[0]: missing field `fingerprint` at line 1 column 10"},
      {R"({"ads":[{"fingerprint":null}]})", Kind::Data,
       "ads[0].fingerprint: invalid type: null, expected a string at line 1 column 27"},
      {R"({"ads":[{"fingerprint":"a","like_count":5.0}]})", Kind::Data,
       "ads[0].like_count: invalid type: floating point `5.0`, expected i32 at line 1 column 43"},
      {R"({"ads":[{"fingerprint":"a","like_count":1e3}]})", Kind::Data,
       "ads[0].like_count: invalid type: floating point `1000.0`, expected i32 at line 1 column "
       "43"},
      {R"({"ads":[{"fingerprint":"a","like_count":2147483648}]})", Kind::Data,
       "ads[0].like_count: invalid value: integer `2147483648`, expected i32 at line 1 column 50"},
      {R"({"ads":[{"fingerprint":"a"},{"fingerprint":"b"},{"fingerprint":"c","like_count":"x"}]})",
       Kind::Data,
       R"(ads[2].like_count: invalid type: string "x", expected i32 at line 1 column 83)"},
      {R"({"ads":[{"fingerprint":"a","lp_has_video":1}]})", Kind::Data,
       "ads[0].lp_has_video: invalid type: integer `1`, expected a boolean at line 1 column 43"},
      {R"({"ads":[{"fingerprint":"a","lp_has_video":"true"}]})", Kind::Data,
       R"(ads[0].lp_has_video: invalid type: string "true", expected a boolean at line 1 column 48)"},
      {R"({"ads":[{"fingerprint":"a","raw_data":{"x":1}}]})", Kind::Data,
       "ads[0].raw_data: invalid type: map, expected a string at line 1 column 38"},
      {R"({"ads":[{"fingerprint":"a","raw_data":[1]}]})", Kind::Data,
       "ads[0].raw_data: invalid type: sequence, expected a string at line 1 column 38"},
      {R"({"ads":[{"fingerprint":"a","headline":null,"headline":"x"}]})", Kind::Data,
       "ads[0]: duplicate field `headline` at line 1 column 53"},
      {R"({"ads":[],"ads":[]})", Kind::Data, "duplicate field `ads` at line 1 column 15"},
      {"{}", Kind::Data, "missing field `ads` at line 1 column 2"},
      {"null", Kind::Data, "invalid type: null, expected struct IngestBatch at line 1 column 4"},
      {R"({"ads":null})", Kind::Data,
       "ads: invalid type: null, expected a sequence at line 1 column 11"},
      {"[]", Kind::Data,
       "invalid length 0, expected struct IngestBatch with 1 element at line 1 column 2"},
      {"[[],[]]", Kind::Syntax, "trailing characters at line 1 column 5"},
      {R"({"ads":["x"]})", Kind::Data,
       R"(ads[0]: invalid type: string "x", expected struct IngestAd at line 1 column 11)"},
      {"\n{\n  \"ads\": [\n    {\"fingerprint\": \"a\",\n     \"like_count\": true}\n  ]\n}",
       Kind::Data,
       "ads[0].like_count: invalid type: boolean `true`, expected i32 at line 5 column 23"},
      {"{\"ads\":[\n  {\"headline\":\"h\"\n  }\n]}", Kind::Data,
       "ads[0]: missing field `fingerprint` at line 3 column 3"},
      {"", Kind::Syntax, "EOF while parsing a value at line 1 column 0"},
      {R"({"ads":[])", Kind::Syntax, "EOF while parsing an object at line 1 column 9"},
      {R"({"ads":[]} x)", Kind::Syntax, "trailing characters at line 1 column 12"},
      // The first fault in reading order decides: a record fault before a
      // syntax fault, and a syntax fault before a record fault.
      {R"({"ads":[{"fingerprint":"a","like_count":"x"}], )", Kind::Data,
       R"(ads[0].like_count: invalid type: string "x", expected i32 at line 1 column 43)"},
      {R"({"ads":[{"fingerprint":"a" "like_count":"x"}]})", Kind::Syntax,
       "ads[0].?: expected `,` or `}` at line 1 column 28"},
      {R"({"ads":[{"fingerprint":"a",}]})", Kind::Syntax,
       "ads[0].?: trailing comma at line 1 column 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto batch = json::read<IngestBatch>(c.body);
    ASSERT_FALSE(batch) << "accepted";
    // Compares the kinds as the words syntax and data, so a failure message shows them by name.
    EXPECT_EQ(batch.error().kind == Kind::Syntax ? "syntax" : "data",
              c.kind == Kind::Syntax ? "syntax" : "data");
    EXPECT_EQ(batch.error().description, c.description);
  }
}

// The counts take any integer within 32 bits, "-0" included; integers past
// that range are refused as values, however large, and named as integers
// where a text is expected.
TEST(IngestJson, IntegersAtAndBeyondTheRange) {
  // "-0" reads as integer 0: it is accepted as count 0 and named `0` when refused for a text,
  // whereas "-0.0" is a float and is refused. Integers past even 64 bits are still named as
  // integers with all their digits.
  const struct {
    std::string member;
    std::string value;
    std::optional<std::int32_t> like_count;  // accepted with this count
    std::string reason;                      // else refused with this reason
  } cases[] = {
      {"like_count", "-0", 0, {}},
      {"like_count", "0", 0, {}},
      {"like_count", "-2147483648", -2147483648, {}},
      {"like_count", "2147483647", 2147483647, {}},
      {"like_count",
       "99999999999999999999",
       {},
       "invalid value: integer `99999999999999999999`, expected i32"},
      {"like_count",
       "-99999999999999999999",
       {},
       "invalid value: integer `-99999999999999999999`, expected i32"},
      {"like_count", "-0.0", {}, "invalid type: floating point `-0.0`, expected i32"},
      {"headline",
       "99999999999999999999",
       {},
       "invalid type: integer `99999999999999999999`, expected a string"},
      {"headline", "-0", {}, "invalid type: integer `0`, expected a string"},
  };
  for (const auto& c : cases) {
    // The value is followed by exactly "}]}", so the reported column, body.size() - 3, is that of
    // the value's last character.
    const std::string body =
        R"({"ads":[{"fingerprint":"a",")" + c.member + R"(":)" + c.value + "}]}";
    SCOPED_TRACE(body);
    const auto batch = json::read<IngestBatch>(body);
    if (c.like_count) {
      ASSERT_TRUE(batch) << batch.error().description;
      EXPECT_EQ(batch->ads.at(0).like_count, c.like_count);
      continue;
    }
    ASSERT_FALSE(batch) << "accepted";
    EXPECT_EQ(batch.error().kind, Kind::Data);
    EXPECT_EQ(batch.error().description, "ads[0]." + c.member + ": " + c.reason +
                                             " at line 1 column " +
                                             std::to_string(body.size() - 3));
  }
}

// An ad's array form holds exactly 25 values.
TEST(IngestJson, AdArrayLength) {
  std::string short_ad = R"(["fp")";
  // 23 nulls after the fingerprint make 24 values, one short.
  for (int i = 0; i < 23; ++i) short_ad += ",null";
  short_ad += "]";
  const auto fewer = json::read<IngestBatch>(R"({"ads":[)" + short_ad + "]}");
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().kind, Kind::Data);
  // Column 129 is the short array's closing bracket, and a short array is a data fault.
  EXPECT_EQ(fewer.error().description,
            "ads[0]: invalid length 24, expected struct IngestAd with 25 elements at line 1 column "
            "129");

  // A 26th value is instead a syntax fault (trailing characters), reported at the extra value's
  // opening quote, column 135.
  const auto more = json::read<IngestBatch>(R"({"ads":[)" + ad_array({R"("x")"}) + "]}");
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().kind, Kind::Syntax);
  EXPECT_EQ(more.error().description, "ads[0]: trailing characters at line 1 column 135");

  // Position 11 is page_position, an i32, so a text there is refused, and the path names the array
  // index.
  const auto bad_member = json::read<IngestBatch>(R"({"ads":[["fp",null,null,null,null,null,)"
                                                  R"(null,null,null,null,null,"x"]]})");
  ASSERT_FALSE(bad_member);
  EXPECT_EQ(bad_member.error().description,
            R"(ads[0][11]: invalid type: string "x", expected i32 at line 1 column 67)");
}

// Tells whether a field is a std::optional, so the table test can expect Optional presence and
// unwrap the value type.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The reader's table of IngestAd is its description: one member per field, in
// field order, keyed by the field's name, of the field's kind, required only
// for the fingerprint, and placing its value in that very field.
TEST(IngestJson, AdTableFollowsTheDescription) {
  // json_record is found by argument-dependent lookup through the json::RecordTag argument.
  const json::Record& table = json_record(json::RecordTag<IngestAd>{});
  EXPECT_EQ(table.name(), "IngestAd");
  ASSERT_EQ(table.members().size(), 25u);
  ASSERT_EQ(models::member_count<models::Members<IngestAd>>, 25u);

  IngestAd ad;
  int i = 0;
  // Visits Members<IngestAd> in order, passing each member description d with its name and pointer
  // to member; i follows the matching table row.
  boost::mp11::mp_for_each<models::Members<IngestAd>>([&](auto d) {
    using Field = std::remove_cvref_t<decltype(ad.*d.pointer)>;
    using Value = typename std::conditional_t<IsOptional<Field>::value, Field,
                                              std::optional<Field>>::value_type;
    SCOPED_TRACE(d.name);
    const json::Member& member = table.members()[i];
    EXPECT_EQ(member.key, d.name);
    EXPECT_EQ(table.find(d.name), i);
    // Maps the unwrapped field type to the reader's value kind, with every other type expected as
    // Any.
    const json::ValueKind kind = std::is_same_v<Value, std::string>    ? json::ValueKind::Text
                                 : std::is_same_v<Value, std::int32_t> ? json::ValueKind::I32
                                 : std::is_same_v<Value, bool>         ? json::ValueKind::Bool
                                                                       : json::ValueKind::Any;
    EXPECT_EQ(member.kind, kind);
    EXPECT_EQ(member.presence,
              IsOptional<Field>::value ? json::Presence::Optional : json::Presence::Required);
    // For an optional field, place is expected to be the address of the contained value rather
    // than of the optional itself.
    void* place = member.place(&ad);
    if constexpr (IsOptional<Field>::value) {
      EXPECT_EQ(place, &*(ad.*d.pointer));
    } else {
      EXPECT_EQ(place, &(ad.*d.pointer));
    }
    ++i;
  });
  // The loop has already checked presence row by row; this pins the first row, fingerprint, as
  // required.
  EXPECT_EQ(table.members().front().presence, json::Presence::Required);  // fingerprint
}

TEST(IngestJson, BatchTableHoldsTheListOfAds) {
  const json::Record& table = json_record(json::RecordTag<IngestBatch>{});
  EXPECT_EQ(table.name(), "IngestBatch");
  ASSERT_EQ(table.members().size(), 1u);
  const json::Member& ads = table.members()[0];
  EXPECT_EQ(ads.key, "ads");
  EXPECT_EQ(ads.kind, json::ValueKind::RecordList);
  EXPECT_EQ(ads.presence, json::Presence::Required);
  // The nested table must be the very IngestAd table object, compared by address.
  EXPECT_EQ(&ads.nested(), &json_record(json::RecordTag<IngestAd>{}));
}

}  // namespace
