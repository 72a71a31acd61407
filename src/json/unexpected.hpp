#pragma once
// How a refusal names the JSON value it found: null, boolean `true`,
// integer `5`, floating point `5.0`, string "x", sequence, map.

#include <cstdint>
#include <string>
#include <string_view>

namespace json::detail {

std::string found_bool(bool value);
std::string found_integer(std::int64_t value);
std::string found_integer(std::uint64_t value);
// Shortest round-trip digits; whole values keep ".0", large and small ones
// take an exponent (1e20, 1.5e-7).
std::string found_float(double value);
// The text in double quotes, with quotes, backslashes and control characters
// escaped (\n, \0, \u{1b}).
std::string found_string(std::string_view text);

}  // namespace json::detail
