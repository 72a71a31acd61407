/*
 * Builds the phrases a refusal uses to name the value it found, such as integer `5` or string "x".
 * Floats use the writer's append_double, so they read the way the service writes them.
 * found_string walks the text one UTF-8 sequence at a time with decode. It escapes quotes,
 * backslashes and control characters, and copies every other sequence byte for byte.
 */
#include "json/unexpected.hpp"

#include <charconv>

#include "json/writer.hpp"

namespace json::detail {
namespace {

// Code point of the UTF-8 sequence at `pos` (the parser has validated the
// text) and its length.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  // The lead byte gives the length: below 0xC0 one byte, below 0xE0 two, below 0xF0 three, else
  // four. A sequence that would run past the end is taken as its lead byte alone.
  const std::size_t needed = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead < 0x80 || pos + needed > text.size()) {
    length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    length = 2;
    return (char32_t{lead & 0x1Fu} << 6) | (byte(1) & 0x3Fu);
  }
  if (lead < 0xF0) {
    length = 3;
    return (char32_t{lead & 0x0Fu} << 12) | (char32_t{byte(1) & 0x3Fu} << 6) | (byte(2) & 0x3Fu);
  }
  length = 4;
  return (char32_t{lead & 0x07u} << 18) | (char32_t{byte(1) & 0x3Fu} << 12) |
         (char32_t{byte(2) & 0x3Fu} << 6) | (byte(3) & 0x3Fu);
}

void append_hex_escape(std::string& out, char32_t code_point) {
  char digits[8];
  auto* const end =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(code_point), 16).ptr;
  out += "\\u{";
  out.append(digits, static_cast<std::size_t>(end - digits));
  out += '}';
}

}  // namespace

std::string found_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string found_integer(std::int64_t value) {
  return "integer `" + std::to_string(value) + '`';
}

std::string found_integer(std::uint64_t value) {
  return "integer `" + std::to_string(value) + '`';
}

std::string found_float(double value) {
  std::string out = "floating point `";
  append_double(out, value);
  out += '`';
  return out;
}

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    const char32_t c = decode(text, pos, length);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          append_hex_escape(out, c);
        } else {
          out.append(text, pos, length);
        }
    }
    pos += length;
  }
  out += '"';
  return out;
}

}  // namespace json::detail
