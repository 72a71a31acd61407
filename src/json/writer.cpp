/*
 * Writes compact JSON into a string owned by the caller. Writer emits tokens in the order its
 * methods are called and keeps one flag, need_comma_, which records whether the last thing written
 * was a complete value. Every opener, key and value first calls separate() to put a comma in front
 * of itself when that flag is set. Nesting is not tracked, so the caller must pair begin and end
 * calls and put a key before each object member.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass through unchanged. Runs of plain bytes are copied in one append when
    // an escape or the end of the text is reached.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text, plain_from);
  out.push_back('"');
}

// Shortest round-trip digits, laid out as positional notation for decimal
// exponents from -5 to 15 and as d.ddde±x outside that range.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char sci[32] = {};  // zeroed: atoi below reads the exponent up to a NUL
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  const int exp10 = std::atoi(s.data() + e + 1);
  std::string digits;
  // Example: 123.45 comes out of to_chars as 1.2345e+02, giving digits 12345 and kk 3, so the
  // second branch writes 123.45.
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point after the first digits
  // Whole values: 5 (5e+00, kk 1) becomes 5.0, and 1e15 (kk 16) is written in full with .0. 1e16
  // has kk 17 and takes the exponent form, 1e16.
  if (n <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

void Writer::separate() {
  if (need_comma_) out_.push_back(',');
}

// After an opening bracket or a key, the next item needs no comma; after any complete value or
// closing bracket, it does.
Writer& Writer::open(char c) {
  separate();
  out_.push_back(c);
  need_comma_ = false;
  return *this;
}

Writer& Writer::close(char c) {
  out_.push_back(c);
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  separate();
  append_string(out_, text);
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(std::int64_t number) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, number).ptr);
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(std::uint64_t number) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, number).ptr);
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(double number) {
  separate();
  append_double(out_, number);
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(std::nullptr_t) {
  separate();
  out_ += "null";
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(const std::vector<std::string>& texts) {
  begin_array();
  for (const auto& text : texts) value(text);
  return end_array();
}

Writer& Writer::raw(std::string_view json) {
  separate();
  out_ += json;
  need_comma_ = true;
  return *this;
}

}  // namespace json
