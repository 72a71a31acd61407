/*
 * Finds where the reader stands in a JSON text by walking its tokens again from the start.
 * scan_tokens steps through the text with skip_whitespace and token_end. It keeps a stack of open
 * brackets and the separator met before each token, which is how it tells a key from a value.
 * line_column turns a byte offset into a line and a column. The walk looks only at each token's
 * first byte, so the text must be well-formed up to the token asked about.
 */
#include "json/token_scan.hpp"

#include <algorithm>
#include <string>

namespace json::detail {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? : the same split as the
// parser's, which ends "-01" after "-0".
std::size_t number_end(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (pos < text.size() && text[pos] == '0') {
    ++pos;
  } else {
    pos = skip_digits(text, pos);
  }
  if (pos < text.size() && text[pos] == '.') pos = skip_digits(text, pos + 1);
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    pos = skip_digits(text, pos);
  }
  return pos;
}

std::size_t string_end(std::string_view text, std::size_t pos) {
  // A backslash skips the byte after it, so an escaped quote never ends the string; with no
  // closing quote the token runs to the end of the text.
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return text.size();
}

}  // namespace

LineColumn line_column(std::string_view text, std::size_t index) {
  const std::string_view read = text.substr(0, index);
  const auto line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const auto last_newline = read.rfind('\n');
  const auto column =
      last_newline == std::string_view::npos ? read.size() : read.size() - last_newline - 1;
  return {line, column};
}

std::size_t skip_whitespace(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const char c = text[from];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++from;
  }
  return from;
}

std::size_t token_end(std::string_view text, std::size_t start) {
  if (start >= text.size()) return text.size();
  switch (text[start]) {
    case '"':
      return string_end(text, start);
    case 't':
    case 'n':
      // Literals are taken at their fixed length (true and null 4, false 5) without their letters
      // being checked.
      return std::min(text.size(), start + 4);
    case 'f':
      return std::min(text.size(), start + 5);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return number_end(text, start);
    default:
      return start + 1;
  }
}

TokenContext scan_tokens(std::string_view text, std::size_t count) {
  using Previous = TokenContext::Previous;
  TokenContext context;
  std::string open;  // brackets still open, innermost last
  std::size_t pos = 0;
  auto to_next_token = [&] {
    pos = skip_whitespace(text, pos);
    context.separator = 0;
    // separator is cleared on every call, so it only ever reflects the gap just before the current
    // token.
    if (pos < text.size() && (text[pos] == ',' || text[pos] == ':')) {
      context.separator = text[pos];
      pos = skip_whitespace(text, pos + 1);
    }
  };
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
    to_next_token();
    const char c = text[pos];
    if (c == '{' || c == '[') {
      open.push_back(c);
      context.previous = Previous::Open;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
      context.previous = Previous::Value;
    } else {
      // A string is a key only inside an object and right after its opening brace or a comma;
      // after a colon it is a value.
      const bool key = c == '"' && !open.empty() && open.back() == '{' &&
                       (context.previous == Previous::Open || context.separator == ',');
      context.previous = key ? Previous::Key : Previous::Value;
    }
    pos = token_end(text, pos);
  }
  // Example: for {"a":1} with count 2, the loop reads { and the key "a". This last step then
  // passes the colon, leaving separator ':', container '{' and next 5.
  to_next_token();
  context.container = open.empty() ? '\0' : open.back();
  context.next = pos;
  return context;
}

}  // namespace json::detail
