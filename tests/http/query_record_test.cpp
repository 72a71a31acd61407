/*
 * Checks read_query, which fills a record of optional members from a request's query string.
 * query_record registers each member under its key, and read_query<Page> finds it through
 * argument-dependent lookup on QueryRecordTag<Page>. read builds a GET request for a query and
 * returns either the filled Page or the refusal Response. The cases cover percent-decoding, exact
 * key matching, ignored keys, integer ranges, and the 400 text for each fault.
 */
#include "http/query_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace query_record_test {

// One member of each kind the reader supports.
struct Page {
  std::optional<std::string> label;
  std::optional<std::uint64_t> limit;
  std::optional<std::int64_t> id;

  bool operator==(const Page&) const = default;
};

// The record is a function-local static, built once on the first call and shared by every read
// after that.
const http::QueryRecord& query_record(http::QueryRecordTag<Page>) {
  static const http::QueryRecord record({
      http::query_field<&Page::label>("label"),
      http::query_field<&Page::limit>("limit"),
      http::query_field<&Page::id>("id"),
  });
  return record;
}

std::variant<Page, http::Response> read(const std::string& query) {
  http::Request request;
  request.method = "GET";
  request.target = "/api/page" + (query.empty() ? std::string() : "?" + query);
  return http::read_query<Page>(request);
}

// 2^64 - 1, the largest uint64_t.
constexpr std::uint64_t kU64Max = 18446744073709551615u;
// Written as one more than -9223372036854775807, since the literal 9223372036854775808 does not
// fit in int64_t.
constexpr std::int64_t kI64Min = -9223372036854775807 - 1;

// A key with no "=" and a key with an empty value both give an empty text. "+" decodes to a space
// and %2B to a plus sign. Unknown keys are ignored whatever they hold, and missing keys stay
// empty.
TEST(ReadQuery, ReadsDeclaredKeys) {
  const struct {
    std::string query;
    Page expected;
  } cases[] = {
      {"", {}},
      {"label=taboola&limit=5&id=-3", {"taboola", 5, -3}},
      {"label=", {"", {}, {}}},  // an empty value is a present, empty text
      {"label", {"", {}, {}}},   // so is a key without "="
      {"label=a+b%20c%2Bd", {"a b c+d", {}, {}}},
      {"label=caf%C3%A9%26x%3Dy", {"caf\xC3\xA9&x=y", {}, {}}},
      {"label=%22%2C%0A", {"\",\n", {}, {}}},
      {"label=a=b", {"a=b", {}, {}}},   // only the first "=" separates
      {"l%61bel=x", {"x", {}, {}}},     // keys are decoded before matching
      {"Label=x&LIMIT=1&id%20=4", {}},  // keys match exactly
      {"page=2&sort=&x&=5&&", {}},      // other keys are ignored
      {"page=%zz&page=1&other=%", {}},  // ignored whatever they hold
      {"%zz=1&limit=3", {{}, 3, {}}},
      {"limit=18446744073709551615&id=-9223372036854775808", {{}, kU64Max, kI64Min}},
      {"limit=0&id=0", {{}, 0, 0}},
      {"limit=007&id=%2B12", {{}, 7, 12}},  // leading zeros, an explicit plus sign
      {"&&limit=1&&", {{}, 1, {}}},
  };
  for (const auto& c : cases) {
    auto result = read(c.query);
    ASSERT_TRUE(std::holds_alternative<Page>(result)) << c.query;
    EXPECT_EQ(std::get<Page>(result), c.expected) << c.query;
  }
}

// Every fault refuses the whole query with a 400 plain-text answer. A repeated declared key is a
// fault even when both values agree. Integers must be plain decimal, with an optional sign that
// arrives as %2B or "-"; "-0" is refused for unsigned members. The last case shows that the first
// fault in order is reported, here the bad id, before the second limit is reached.
TEST(ReadQuery, RefusesTheWholeQueryWithA400) {
  const struct {
    std::string query;
    std::string description;
  } cases[] = {
      {"limit=5&limit=6", "duplicate field `limit`"},
      {"limit=5&limit=5", "duplicate field `limit`"},
      {"label=a&l%61bel=b", "duplicate field `label`"},
      {"label=&label", "duplicate field `label`"},
      {"limit=abc", "`limit`: invalid digit: not a decimal whole number"},
      {"limit=", "`limit`: cannot parse an integer from an empty value"},
      {"id", "`id`: cannot parse an integer from an empty value"},
      {"limit=-1", "`limit`: a negative number for an unsigned integer"},
      {"limit=-0", "`limit`: a negative number for an unsigned integer"},
      {"id=1.5", "`id`: invalid digit: not a decimal whole number"},
      {"id=1e3", "`id`: invalid digit: not a decimal whole number"},
      {"id=+", "`id`: invalid digit: not a decimal whole number"},
      {"id=%2B-5", "`id`: invalid digit: not a decimal whole number"},
      {"id=+5", "`id`: invalid digit: not a decimal whole number"},  // "+" is a blank
      {"id=5%20", "`id`: invalid digit: not a decimal whole number"},
      {"id=0x10", "`id`: invalid digit: not a decimal whole number"},
      {"limit=18446744073709551616",
       "`limit`: number out of the range of an unsigned 64-bit integer"},
      {"id=9223372036854775808", "`id`: number out of the range of a signed 64-bit integer"},
      {"id=-9223372036854775809", "`id`: number out of the range of a signed 64-bit integer"},
      {"label=%zz", "`label`: malformed percent-encoding"},
      {"label=100%", "`label`: malformed percent-encoding"},
      {"label=%FF", "`label`: invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"limit=1&id=x&limit=2", "`id`: invalid digit: not a decimal whole number"},  // first fault
  };
  for (const auto& c : cases) {
    auto result = read(c.query);
    ASSERT_TRUE(std::holds_alternative<http::Response>(result)) << c.query;
    const auto& answer = std::get<http::Response>(result);
    EXPECT_EQ(answer.status, 400u) << c.query;
    ASSERT_NE(answer.headers.find("Content-Type"), nullptr);
    EXPECT_EQ(*answer.headers.find("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(std::get<std::string>(answer.body),
              "Failed to deserialize query string: " + c.description)
        << c.query;
  }
}

}  // namespace query_record_test
