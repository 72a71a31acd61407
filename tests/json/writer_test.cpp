/*
 * Checks the JSON text the writer produces. append_double and append_string each add one value to
 * a string, and Writer appends to the string it is given through chained calls, placing commas
 * between elements and members.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the appender on an empty string so each case compares the whole output.
std::string double_text(double value) {
  std::string out;
  json::append_double(out, value);
  return out;
}

std::string string_text(std::string_view value) {
  std::string out;
  json::append_string(out, value);
  return out;
}

TEST(JsonWriter, DoublesInShortestRoundTripForm) {
  // Shortest text that reads back as the same value; whole numbers keep .0, exponent form starts
  // at 1e16 and below 1e-5, and NaN or infinities become null.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {-12.25, "-12.25"},
      {100.0, "100.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {1.2345678901234567e19, "1.2345678901234567e19"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(double_text(value), text) << text;
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f caf\xC3\xA9 \xF0\x9F\x94\xA5", "\"\x7f caf\xC3\xA9 \xF0\x9F\x94\xA5\""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(string_text(value), text) << text;
  }
}

TEST(JsonWriter, PlacesCommasInNestedValues) {
  std::string out;
  json::Writer w(out);
  // key() is followed by one value or container, member() writes both, and raw() inserts its text
  // unchanged as that value.
  w.begin_object()
      .key("a")
      .begin_array()
      .value(std::int64_t{1})
      .begin_object()
      .member("b", true)
      .key("c")
      .begin_array()
      .end_array()
      .end_object()
      .begin_array()
      .end_array()
      .value("x")
      .end_array()
      .key("d")
      .begin_object()
      .end_object()
      .member("e", nullptr)
      .key("f")
      .raw(R"({"r":[1,2]})")
      .member("g", 2.0)
      .end_object();
  EXPECT_EQ(out, R"({"a":[1,{"b":true,"c":[]},[],"x"],"d":{},"e":null,"f":{"r":[1,2]},"g":2.0})");
}

TEST(JsonWriter, ScalarValues) {
  std::string out;
  json::Writer w(out);
  // Covers both 64-bit extremes, an empty optional written as null and a vector written as an
  // array of strings.
  w.begin_array()
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::numeric_limits<std::uint64_t>::max())
      .value(std::int32_t{-7})
      .value(false)
      .value(std::optional<std::string>{})
      .value(std::optional<std::string>{"s"})
      .value(std::optional<double>{0.5})
      .value(std::string("t"))
      .value(std::vector<std::string>{})
      .value(std::vector<std::string>{"u", "v\""})
      .end_array();
  EXPECT_EQ(
      out,
      R"([-9223372036854775808,18446744073709551615,-7,false,null,"s",0.5,"t",[],["u","v\""]])");
}

}  // namespace
