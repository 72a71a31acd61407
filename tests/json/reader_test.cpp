/*
 * Exercises json::read<T> against record descriptions that the reader finds through json_record
 * overloads taking a json::RecordTag<T>, each listing the members in the order the array form
 * uses. A record can arrive as an object keyed by member name or as a positional array. The tests
 * cover nested records, lists, optionals, defaulted members and raw values kept as compact text.
 * Each refusal has a Syntax or Data kind and a description that starts with the member path and
 * ends "at line L column C", where columns count bytes. check_refusals drives the tables of bodies
 * that must fail and compares both parts exactly.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reader_test {

// Records with every member kind and presence the reader supports.
struct Flags {
  // Without a default, an absent key and an explicit null both leave the optional empty, as the
  // first test shows.
  std::optional<bool> auto_scan;
  // Only whole numbers inside the i32 range fit; fractions and strings are refused as wrong types,
  // while -2147483649 is refused as a wrong value.
  std::optional<std::int32_t> interval_minutes;
  std::optional<bool> setup_complete;
};

struct Names {
  // Registered without a default, so "{}" is refused with a missing field and null is refused as
  // not a sequence.
  std::vector<std::string> enabled;
};

struct Switch {
  // With default_if_absent an absent key leaves false, yet an explicit null is still refused as
  // not a boolean.
  bool enabled = false;
};

struct Keywords {
  // Filled through any_field with the member's JSON rewritten compactly; with default_if_absent an
  // absent key yields the text "null".
  std::string keywords;
  // Registered under the key "useDefaults", so a "use_defaults" key is an unknown member and is
  // skipped.
  std::optional<bool> use_defaults;
};

struct Deploy {
  // Only a JSON string fits; numbers of any size are refused as integer or floating point types.
  std::optional<std::string> headline;
  // Integers too large for 64 bits still read as doubles (99999999999999999999 gives 1e20), but
  // 1e400 is a Syntax refusal, number out of range.
  std::optional<double> score;
};

struct Point {
  // Required: an origin without x is refused with missing field `x`.
  std::int32_t x = 0;
  // In the array form y still needs a slot, so [1] is refused as invalid length 1 while [4,null]
  // reads.
  std::optional<std::int32_t> y;
};

struct Shape {
  // A nested record, readable as {"x":9} or as [7,8].
  Point origin;
  std::optional<Point> corner;
  // Defaulted, so it may be left off the end of the array form.
  std::vector<Point> path;
  // Optional with no default: when absent it stays empty, but it still takes a slot in the array
  // form, and null elements inside it are refused.
  std::optional<std::vector<std::string>> labels;
};

// The reader calls this overload to learn the members of Flags; the function-local static is built
// on first use and shared by every later read. The list order fixes array positions, so [null, 30,
// true] sets auto_scan, interval_minutes and setup_complete in turn.
const json::Record& json_record(json::RecordTag<Flags>) {
  static const json::Record record("Flags",
                                   {
                                       json::field<&Flags::auto_scan>("auto_scan"),
                                       json::field<&Flags::interval_minutes>("interval_minutes"),
                                       json::field<&Flags::setup_complete>("setup_complete"),
                                   });
  return record;
}

const json::Record& json_record(json::RecordTag<Names>) {
  // With a single member the array form is a one-element array whose element is the list itself,
  // so ["a"] puts a string where the list belongs.
  static const json::Record record("Names", {json::field<&Names::enabled>("enabled")});
  return record;
}

const json::Record& json_record(json::RecordTag<Switch>) {
  // default_if_absent also covers the array form: "[]" reads with enabled false.
  static const json::Record record(
      "Switch", {json::field<&Switch::enabled>("enabled", json::default_if_absent)});
  return record;
}

const json::Record& json_record(json::RecordTag<Keywords>) {
  // any_field keeps the value's text instead of converting it, so the member may hold JSON of any
  // kind.
  static const json::Record record(
      "Keywords", {
                      json::any_field<&Keywords::keywords>("keywords", json::default_if_absent),
                      json::field<&Keywords::use_defaults>("useDefaults"),
                  });
  return record;
}

const json::Record& json_record(json::RecordTag<Deploy>) {
  static const json::Record record("Deploy", {
                                                 json::field<&Deploy::headline>("headline"),
                                                 json::field<&Deploy::score>("score"),
                                             });
  return record;
}

const json::Record& json_record(json::RecordTag<Point>) {
  static const json::Record record("Point", {
                                                json::field<&Point::x>("x"),
                                                json::field<&Point::y>("y"),
                                            });
  return record;
}

const json::Record& json_record(json::RecordTag<Shape>) {
  // For a short array the reported length is the index of the first missing member without a
  // default. Here [[7,8],{"x":9}] stops after corner; path at index 2 has a default, so the
  // refusal names labels' index, 3.
  static const json::Record record("Shape",
                                   {
                                       json::field<&Shape::origin>("origin"),
                                       json::field<&Shape::corner>("corner"),
                                       json::field<&Shape::path>("path", json::default_if_absent),
                                       json::field<&Shape::labels>("labels"),
                                   });
  return record;
}

namespace {

using Kind = json::ReadError::Kind;

// One body that must be refused, with the kind and the exact description expected.
struct Refusal {
  std::string body;
  Kind kind;
  std::string description;
};

template <class T>
void check_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = json::read<T>(c.body);
    ASSERT_FALSE(result) << "accepted";
    // Comparing words rather than enum values makes a mismatch print as syntax or data.
    EXPECT_EQ(result.error().kind == Kind::Syntax ? "syntax" : "data",
              c.kind == Kind::Syntax ? "syntax" : "data");
    EXPECT_EQ(result.error().description, c.description);
  }
}

// The same record reads from an object, in any member order, and from an array by position.
TEST(JsonReader, OptionalMembersReadFromObjectOrArray) {
  const auto object = json::read<Flags>(R"({"interval_minutes":30,"auto_scan":false})").value();
  EXPECT_EQ(object.auto_scan, false);
  EXPECT_EQ(object.interval_minutes, 30);
  EXPECT_EQ(object.setup_complete, std::nullopt);

  const auto array = json::read<Flags>("[null, 30, true]").value();
  EXPECT_EQ(array.auto_scan, std::nullopt);
  EXPECT_EQ(array.interval_minutes, 30);
  EXPECT_EQ(array.setup_complete, true);

  // Whitespace around the body is allowed, and an explicit null leaves an optional empty.
  const auto empty = json::read<Flags>(R"( {"auto_scan":null} )").value();
  EXPECT_EQ(empty.auto_scan, std::nullopt);
}

TEST(JsonReader, RecordRefusals) {
  // Columns mark the last byte of the offending token. In [1,2,3,4] the integer 1 at column 2
  // fails before the extra element is reached, so the refusal is Data rather than trailing
  // characters. In [null,null,null,null] the fourth element's first byte, column 17, is reported
  // as trailing characters. A duplicate key is reported at its closing quote, column 29.
  check_refusals<Flags>({
      {"[true]", Kind::Data,
       "invalid length 1, expected struct Flags with 3 elements at line 1 column 6"},
      {"[null,null,null,null]", Kind::Syntax, "trailing characters at line 1 column 17"},
      {"[1,2,3,4]", Kind::Data,
       "[0]: invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {R"("x")", Kind::Data,
       R"(invalid type: string "x", expected struct Flags at line 1 column 3)"},
      {"5", Kind::Data, "invalid type: integer `5`, expected struct Flags at line 1 column 1"},
      {R"({"interval_minutes":30.5})", Kind::Data,
       "interval_minutes: invalid type: floating point `30.5`, expected i32 at line 1 column 24"},
      {R"({"interval_minutes":"30"})", Kind::Data,
       R"(interval_minutes: invalid type: string "30", expected i32 at line 1 column 24)"},
      {R"({"interval_minutes":-2147483649})", Kind::Data,
       "interval_minutes: invalid value: integer `-2147483649`, expected i32 at line 1 column 31"},
      {R"({"auto_scan":true,"auto_scan":true})", Kind::Data,
       "duplicate field `auto_scan` at line 1 column 29"},
  });
}

// Numbers that are not 32-bit integers are named the way the refusals name them.
TEST(JsonReader, NamesNumbersThatDoNotFit) {
  // An empty reason means the number fits. Each body is [null,N,null], so the value sits at index
  // 1 and ends at column 6 plus its length: 0.1 ends at column 9. Fractions are named in the
  // writer's double form, with .0 for whole values and exponents from 1e16 up or below 1e-5, so
  // 3.0000000000000000001 rounds to 3.0. Integers are named with all their digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2147483647", ""},
      {"-2147483648", ""},
      {"0.1", "invalid type: floating point `0.1`"},
      {"-0", ""},  // the integer 0
      {"-0.0", "invalid type: floating point `-0.0`"},
      {"1E2", "invalid type: floating point `100.0`"},
      {"1e15", "invalid type: floating point `1000000000000000.0`"},
      {"1e16", "invalid type: floating point `1e16`"},
      {"1.5e-7", "invalid type: floating point `1.5e-7`"},
      {"0.00001", "invalid type: floating point `0.00001`"},
      {"0.000001", "invalid type: floating point `1e-6`"},
      {"0.0001", "invalid type: floating point `0.0001`"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`"},
      // Integers beyond 64 bits are still integers, named as written.
      {"18446744073709551616", "invalid value: integer `18446744073709551616`"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854775809`"},
      {"99999999999999999999", "invalid value: integer `99999999999999999999`"},
      {"-99999999999999999999", "invalid value: integer `-99999999999999999999`"},
      {"1" + std::string(400, '0'), "invalid value: integer `1" + std::string(400, '0') + '`'},
      {"3.0000000000000000001", "invalid type: floating point `3.0`"},
  };
  for (const auto& [number, reason] : cases) {
    SCOPED_TRACE(number);
    const auto result = json::read<Flags>("[null," + number + ",null]");
    if (reason.empty()) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    const std::string expected =
        "[1]: " + reason + ", expected i32 at line 1 column " + std::to_string(6 + number.size());
    EXPECT_EQ(result.error().description, expected);
  }
  // -0 has no fraction or exponent, so it is the integer 0 and fits.
  EXPECT_EQ(json::read<Flags>("[null,-0,null]").value().interval_minutes, 0);
}

// An integer is named as one wherever it does not fit, however large, and
// "-0" is the integer 0.
TEST(JsonReader, NamesIntegersOfAnySizeAsIntegers) {
  // 401 digits: past 64 bits and past the largest double.
  const std::string huge = "1" + std::string(400, '0');
  // A string member names a too-large integer as an integer. A double member refuses the 401-digit
  // number as Syntax, out of range; `{"score":` is 9 bytes, so the column is 9 plus the digit
  // count.
  check_refusals<Deploy>({
      {R"({"headline":99999999999999999999})", Kind::Data,
       "headline: invalid type: integer `99999999999999999999`, expected a string at line 1 "
       "column 32"},
      {R"({"headline":-99999999999999999999})", Kind::Data,
       "headline: invalid type: integer `-99999999999999999999`, expected a string at line 1 "
       "column 33"},
      {R"({"headline":-0})", Kind::Data,
       "headline: invalid type: integer `0`, expected a string at line 1 column 14"},
      {R"({"headline":)" + huge + "}", Kind::Data,
       "headline: invalid type: integer `" + huge + "`, expected a string at line 1 column " +
           std::to_string(12 + huge.size())},
      {"99999999999999999999", Kind::Data,
       "invalid type: integer `99999999999999999999`, expected struct Deploy at line 1 column 20"},
      {R"({"score":)" + huge + "}", Kind::Syntax,
       "score: number out of range at line 1 column " + std::to_string(9 + huge.size())},
  });
  check_refusals<Switch>({
      {R"({"enabled":18446744073709551616})", Kind::Data,
       "enabled: invalid type: integer `18446744073709551616`, expected a boolean at line 1 "
       "column 31"},
  });
  // Beyond 64 bits a double member still reads: 99999999999999999999 becomes 1e20.
  EXPECT_EQ(json::read<Deploy>(R"({"score":99999999999999999999})").value().score, 1e20);
  // A raw value keeps each integer's digits, and -0, as written.
  EXPECT_EQ(json::read<Keywords>(R"({"keywords":[99999999999999999999,-0]})").value().keywords,
            "[99999999999999999999,-0]");
  // Unknown members take any number.
  EXPECT_TRUE(json::read<Switch>(R"({"x":)" + huge + R"(,"y":1e400})"));
}

TEST(JsonReader, NamesStringsWithTheirEscapes) {
  const auto result =
      json::read<Flags>(R"({"interval_minutes":"a\"b\\c\nd\u001b\u0000\u007f\té'"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().description,
      R"(interval_minutes: invalid type: string "a\"b\\c\nd\u{1b}\0\u{7f}\té'", expected i32 at line 1 column 55)");
}

TEST(JsonReader, ListOfTexts) {
  const auto names = json::read<Names>(R"({"ena\u0062led":["meta","Meta","a\nb"],"x":1})").value();
  EXPECT_EQ(names.enabled, (std::vector<std::string>{"meta", "Meta", "a\nb"}));
  EXPECT_TRUE(json::read<Names>(R"({"enabled":[]})").value().enabled.empty());

  // For a wrong container the column is the byte before its opening bracket. Column 11 is the
  // colon before {"a":1}, and column 16 is the comma before ["b"]; scalars point at their last
  // byte.
  check_refusals<Names>({
      {"{}", Kind::Data, "missing field `enabled` at line 1 column 2"},
      {R"({"enabled":null})", Kind::Data,
       "enabled: invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"enabled":["a",1]})", Kind::Data,
       "enabled[1]: invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"enabled":"meta"})", Kind::Data,
       R"(enabled: invalid type: string "meta", expected a sequence at line 1 column 17)"},
      {R"({"enabled":{"a":1}})", Kind::Data,
       "enabled: invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"enabled":["a",["b"]]})", Kind::Data,
       "enabled[1]: invalid type: sequence, expected a string at line 1 column 16"},
  });
}

// Texts longer than the parser's buffer arrive in several parts.
TEST(JsonReader, TextsInSeveralParts) {
  // Decoded, long_text is 14001 bytes; escaped spells its newline as backslash-n.
  const std::string long_text = std::string(5000, 'x') + "\n" + std::string(9000, 'y');
  const std::string escaped = std::string(5000, 'x') + "\\n" + std::string(9000, 'y');
  // The first element begins with an escaped quote, so it decodes to a quote followed by
  // long_text.
  const auto names =
      json::read<Names>(R"({"enabled":["\")" + escaped + R"(",")" + escaped + R"("]})").value();
  ASSERT_EQ(names.enabled.size(), 2u);
  EXPECT_EQ(names.enabled[0], "\"" + long_text);
  EXPECT_EQ(names.enabled[1], long_text);

  const std::string key = "\\u0065" + std::string(5000, 'k');
  const auto deploy = json::read<Deploy>(R"({")" + key + R"(":1,"head\u006cine":")" + escaped +
                                         R"(","headline":null})");
  ASSERT_FALSE(deploy);
  EXPECT_EQ(deploy.error().description, "duplicate field `headline` at line 1 column " +
                                            std::to_string(5029 + escaped.size() + 12));

  const auto refused = json::read<Flags>(R"({"interval_minutes":")" + escaped + R"("})");
  ASSERT_FALSE(refused);
  // The description re-escapes the decoded newline, so it quotes escaped exactly.
  // `{"interval_minutes":"` is 21 bytes, so the closing quote is at 22 plus its length.
  EXPECT_EQ(refused.error().description, "interval_minutes: invalid type: string \"" + escaped +
                                             "\", expected i32 at line 1 column " +
                                             std::to_string(22 + escaped.size()));
}

TEST(JsonReader, DefaultedMembers) {
  // An empty object and an empty array both leave the default.
  EXPECT_FALSE(json::read<Switch>("{}").value().enabled);
  EXPECT_FALSE(json::read<Switch>("[]").value().enabled);
  EXPECT_TRUE(json::read<Switch>(R"({"enabled":true})").value().enabled);
  check_refusals<Switch>({
      {R"({"enabled":null})", Kind::Data,
       "enabled: invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"enabled":"yes"})", Kind::Data,
       R"(enabled: invalid type: string "yes", expected a boolean at line 1 column 16)"},
  });
}

TEST(JsonReader, AnyValueKeptAsCompactJson) {
  const auto keywords =
      json::read<Keywords>(R"({ "keywords" : [ "a, b" , 1, {"k" : [true, null, -0, 2.50, 1e2]},)"
                           R"( "x\"y\u00e9", {"a":1,"a":2}, [] ], "useDefaults": false })")
          .value();
  EXPECT_EQ(keywords.keywords,
            R"(["a, b",1,{"k":[true,null,-0,2.5,100.0]},"x\"yé",{"a":1,"a":2},[]])");
  EXPECT_EQ(keywords.use_defaults, false);

  // use_defaults is not a registered key, so both members stay absent: the raw one as "null" and
  // the optional empty.
  const auto absent = json::read<Keywords>(R"({"use_defaults":true})").value();
  EXPECT_EQ(absent.keywords, "null");
  EXPECT_EQ(absent.use_defaults, std::nullopt);
  EXPECT_EQ(json::read<Keywords>(R"({"keywords":"a"})").value().keywords, R"("a")");
  EXPECT_EQ(json::read<Keywords>(R"({"keywords":-12})").value().keywords, "-12");
  EXPECT_EQ(json::read<Keywords>(R"([null,null])").value().keywords, "null");

  // In "[]" keywords has a default, so the first slot without one is index 1. Paths inside raw
  // values grow with indices and keys. After {"a":1, the next key is unknown and shows as ?, and a
  // key without its colon adds no segment.
  check_refusals<Keywords>({
      {"[]", Kind::Data,
       "invalid length 1, expected struct Keywords with 2 elements at line 1 column 2"},
      {R"({"useDefaults":"no"})", Kind::Data,
       R"(useDefaults: invalid type: string "no", expected a boolean at line 1 column 19)"},
      {R"({"keywords":[1,{"a":[tru]}]})", Kind::Syntax,
       "keywords[1].a[0]: expected ident at line 1 column 25"},
      {R"({"keywords":[1,]})", Kind::Syntax, "keywords: trailing comma at line 1 column 16"},
      {R"({"keywords":{"a":1,}})", Kind::Syntax, "keywords.?: trailing comma at line 1 column 20"},
      {R"({"keywords":{"a" 1}})", Kind::Syntax, "keywords: expected `:` at line 1 column 18"},
  });
}

TEST(JsonReader, Doubles) {
  // An integer converts to a double.
  EXPECT_EQ(json::read<Deploy>(R"({"score":5})").value().score, 5.0);
  EXPECT_EQ(json::read<Deploy>(R"({"score":2.5e-3})").value().score, 0.0025);
  EXPECT_EQ(json::read<Deploy>(R"({"score":0.30000000000000004})").value().score,
            0.30000000000000004);
  // Doubles above 2^53 are spaced by 2, so 9007199254740993.5 rounds to the nearer neighbour,
  // ...994.
  EXPECT_EQ(json::read<Deploy>(R"({"score":9007199254740993.5})").value().score,
            9007199254740994.0);
  // A magnitude too small for a double reads as 0.0, while 1e400 below is refused as out of range.
  EXPECT_EQ(json::read<Deploy>(R"({"score":1e-400})").value().score, 0.0);
  // Array form: headline, then score.
  EXPECT_EQ(json::read<Deploy>(R"(["x", null])").value().headline, "x");

  check_refusals<Deploy>({
      {R"({"score":"5"})", Kind::Data,
       R"(score: invalid type: string "5", expected f64 at line 1 column 12)"},
      {R"({"headline":5})", Kind::Data,
       "headline: invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"score":1e400})", Kind::Syntax, "score: number out of range at line 1 column 14"},
  });
}

TEST(JsonReader, NestedRecords) {
  // Nested records read from objects or arrays, null leaves corner empty, and path elements may
  // mix both forms.
  const auto shape =
      json::read<Shape>(R"({"origin":{"x":1},"corner":null,"path":[{"x":2,"y":3},[4,null]]})")
          .value();
  EXPECT_EQ(shape.origin.x, 1);
  EXPECT_FALSE(shape.corner);
  ASSERT_EQ(shape.path.size(), 2u);
  EXPECT_EQ(shape.path[0].y, 3);
  EXPECT_EQ(shape.path[1].x, 4);
  EXPECT_FALSE(shape.labels);

  // Four slots: origin as [7,8], corner as an object, an empty path and labels null.
  const auto array = json::read<Shape>(R"([[7,8],{"x":9},[],null])").value();
  EXPECT_EQ(array.origin.y, 8);
  EXPECT_EQ(array.corner->x, 9);
  EXPECT_TRUE(array.path.empty());

  // Paths chain member names and indices, as in path[1].x. The last case gives length 3 because
  // path, at index 2, has a default and labels, at index 3, does not.
  check_refusals<Shape>({
      {R"({"origin":{"y":1}})", Kind::Data, "origin: missing field `x` at line 1 column 17"},
      {R"({"origin":{"x":1},"path":[{"x":1},{"x":"2"}]})", Kind::Data,
       R"(path[1].x: invalid type: string "2", expected i32 at line 1 column 42)"},
      {R"({"origin":[1,2,3]})", Kind::Syntax, "origin: trailing characters at line 1 column 16"},
      {R"({"origin":[1]})", Kind::Data,
       "origin: invalid length 1, expected struct Point with 2 elements at line 1 column 13"},
      {R"({"origin":{"x":1},"corner":{"x":1,"x":2}})", Kind::Data,
       "corner: duplicate field `x` at line 1 column 37"},
      {R"({"origin":{"x":1 , "x" :2}})", Kind::Data,
       "origin: duplicate field `x` at line 1 column 23"},
      {R"({"origin":{"x":1},"labels":[null]})", Kind::Data,
       "labels[0]: invalid type: null, expected a string at line 1 column 32"},
      {R"({"origin":"o"})", Kind::Data,
       R"(origin: invalid type: string "o", expected struct Point at line 1 column 13)"},
      // The defaulted `path` may be left out of the array form, `labels` may not.
      {R"([[7,8],{"x":9}])", Kind::Data,
       "invalid length 3, expected struct Shape with 4 elements at line 1 column 15"},
  });
}

TEST(JsonReader, UnknownMembersAreSkipped) {
  // Unknown members are skipped whole, including a nested "enabled" inside x, the differently
  // cased Enabled and a repeated x, none of which counts as a duplicate.
  const auto names = json::read<Names>(R"({"x":{"enabled":[1],"y":[[],{}]},"Enabled":2,"x":null,)"
                                       R"("enabled":["a"],"z":"\u00e9\n"})")
                         .value();
  EXPECT_EQ(names.enabled, std::vector<std::string>{"a"});

  // Skipped values are still checked for syntax, but the path stops at the unknown member's name.
  // Their wording differs from kept values: [1,2,] gives expected value rather than trailing
  // comma.
  check_refusals<Names>({
      {R"({"enabled":[],"x":[1,2,]})", Kind::Syntax, "x: expected value at line 1 column 24"},
      {R"({"enabled":[],"x":{"a":1,}})", Kind::Syntax,
       "x: key must be a string at line 1 column 26"},
      {R"({"enabled":[],"x":{"a":1,)", Kind::Syntax,
       "x: EOF while parsing an object at line 1 column 25"},
      {R"({"enabled":[],"x":[1 2]})", Kind::Syntax, "x: expected `,` or `]` at line 1 column 22"},
      {R"({"enabled":[],"x":[{"a":tru}]})", Kind::Syntax, "x: expected ident at line 1 column 28"},
  });
}

// Syntax faults, named as the service names them, at the offending byte.
TEST(JsonReader, SyntaxFaults) {
  check_refusals<Names>({
      {"", Kind::Syntax, "EOF while parsing a value at line 1 column 0"},
      {" \n ", Kind::Syntax, "EOF while parsing a value at line 2 column 1"},
      {R"({"enabled":["a"]} x)", Kind::Syntax, "trailing characters at line 1 column 19"},
      {R"({"enabled":["a"]}{})", Kind::Syntax, "trailing characters at line 1 column 18"},
      {R"({"enabled" ["a"]})", Kind::Syntax, "expected `:` at line 1 column 12"},
      {R"({"enabled":["a",]})", Kind::Syntax, "enabled: trailing comma at line 1 column 17"},
      {R"({"enabled":["a" "b"]})", Kind::Syntax,
       "enabled: expected `,` or `]` at line 1 column 17"},
      {R"({"enabled":["a"],})", Kind::Syntax, "trailing comma at line 1 column 18"},
      {R"({"enabled":["a"] "x":1})", Kind::Syntax, "expected `,` or `}` at line 1 column 18"},
      {"{1:2}", Kind::Syntax, "key must be a string at line 1 column 2"},
      {R"({"enabled":["a\qb"]})", Kind::Syntax, "enabled[0]: invalid escape at line 1 column 16"},
      {"{\"enabled\":[\"a\tb\"]}", Kind::Syntax,
       "enabled[0]: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 15"},
      {"{\"enabled\":[\"a\nb\"]}", Kind::Syntax,
       "enabled[0]: control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"{\"enabled\":[\"a\xff\"]}", Kind::Syntax,
       "enabled[0]: invalid unicode code point at line 1 column 15"},
      {"{\"ena\x01", Kind::Syntax,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
      {R"({"enabled":["a")", Kind::Syntax, "enabled: EOF while parsing a list at line 1 column 15"},
      {R"({"enabled":["a",)", Kind::Syntax,
       "enabled: EOF while parsing a value at line 1 column 16"},
      {R"({"enabled":["ab)", Kind::Syntax,
       "enabled[0]: EOF while parsing a string at line 1 column 15"},
      {R"({"enabled":)", Kind::Syntax, "enabled: EOF while parsing a value at line 1 column 11"},
      {R"({"enabled")", Kind::Syntax, "EOF while parsing an object at line 1 column 10"},
      {R"({"enabled":[]   )", Kind::Syntax, "EOF while parsing an object at line 1 column 16"},
      {R"({"enabled":[nul]})", Kind::Syntax, "enabled[0]: expected ident at line 1 column 16"},
      {R"({"enabled":[nul)", Kind::Syntax,
       "enabled[0]: EOF while parsing a value at line 1 column 15"},
      {R"({"enabled":[-]})", Kind::Syntax, "enabled[0]: invalid number at line 1 column 14"},
      {R"({"enabled":[01]})", Kind::Syntax, "enabled[0]: invalid number at line 1 column 14"},
      {R"({"enabled":[1.e3]})", Kind::Syntax, "enabled[0]: invalid number at line 1 column 15"},
      {R"({"enabled":[x]})", Kind::Syntax, "enabled[0]: expected value at line 1 column 13"},
      {R"({"enabled":[,]})", Kind::Syntax, "enabled[0]: expected value at line 1 column 13"},
      {"[\"a\"]]", Kind::Data,
       R"([0]: invalid type: string "a", expected a sequence at line 1 column 4)"},
  });
}

// The first fault in reading order decides between the two kinds.
TEST(JsonReader, FirstFaultDecides) {
  // [1,] fails on the integer before the comma is seen, and {"a" 1} fails as a map before its
  // missing colon is reached.
  check_refusals<Names>({
      {R"({"enabled":[1,]})", Kind::Data,
       "enabled[0]: invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"enabled":["a",,1]})", Kind::Syntax, "enabled[1]: expected value at line 1 column 17"},
      {R"({"enabled":{"a" 1}})", Kind::Data,
       "enabled: invalid type: map, expected a sequence at line 1 column 11"},
  });
}

// Up to 127 arrays and objects may be open at once in the values read.
TEST(JsonReader, NestingLimit) {
  // depth arrays nested inside each other; nested(2) is [[]].
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // 126 arrays inside the record's object make 127 open at once, the limit.
  EXPECT_EQ(json::read<Keywords>(R"({"keywords":)" + nested(126) + "}").value().keywords,
            nested(126));

  // One more array exceeds it. {"keywords": is 12 bytes, so the 127th [ sits at column 139, and
  // the path has 126 [0] steps.
  const auto deep = json::read<Keywords>(R"({"keywords":)" + nested(127) + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, Kind::Syntax);
  std::string location = "keywords";
  for (int i = 0; i < 126; ++i) location += "[0]";
  EXPECT_EQ(deep.error().description,
            location + ": recursion limit exceeded at line 1 column " + std::to_string(12 + 127));

  // Skipped values are bounded by the parser itself, one level further.
  EXPECT_TRUE(json::read<Names>(R"({"enabled":[],"x":)" + nested(127) + "}"));
  // 128 are refused. {"enabled":[],"x": is 18 bytes, so the last [ is at column 146, and the path
  // stops at x.
  const auto skipped = json::read<Names>(R"({"enabled":[],"x":)" + nested(128) + "}");
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().description,
            "x: recursion limit exceeded at line 1 column " + std::to_string(18 + 128));
}

// A value of any kind is read whole and given back as compact text; only
// malformed JSON is refused, as for records.
TEST(JsonReader, AnyValueTakesEveryKind) {
  // Compacted text keeps -0 and string escapes, rewrites 2.50 as a double and keeps duplicate
  // keys.
  const std::pair<std::string, std::string> cases[] = {
      {" 5 ", "5"},
      {"-0", "-0"},  // the integer 0, as written
      {"2.50", "2.5"},
      {"null", "null"},
      {"false", "false"},
      {R"( "caf\u00e9 \"q\"" )", "\"caf\u00e9 \\\"q\\\"\""},
      {"[ ]", "[]"},
      {R"( { "a" : [1, {"b": null}, "x"], "a": {} } )", R"({"a":[1,{"b":null},"x"],"a":{}})"},
  };
  for (const auto& [body, compact] : cases) {
    const auto value = json::read<json::AnyValue>(body);
    ASSERT_TRUE(value) << body << ": " << value.error().description;
    EXPECT_EQ(value->text, compact) << body;
  }

  // These bodies are malformed JSON, and each is refused as Syntax.
  const std::pair<std::string, std::string> refusals[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"a":tru})", "a: expected ident at line 1 column 9"},
  };
  for (const auto& [body, description] : refusals) {
    const auto refused = json::read<json::AnyValue>(body);
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error().kind, Kind::Syntax) << body;
    EXPECT_EQ(refused.error().description, description) << body;
  }

  // 128 nested arrays at top level exceed the limit without any enclosing record.
  const std::string deep(128, '[');
  const auto too_deep = json::read<json::AnyValue>(deep + std::string(128, ']'));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, Kind::Syntax);
}

}  // namespace
}  // namespace reader_test
