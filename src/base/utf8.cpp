#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace base {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

struct ByteRange {
  unsigned char lo;
  unsigned char hi;
};

// The byte range allowed right after a lead byte; it excludes overlong
// forms, surrogates and code points above U+10FFFF.
ByteRange second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Bytes in a sequence begun by `lead`, or 0 when it cannot begin one.
std::size_t sequence_width(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      if (word & kHighBits) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t width = sequence_width(lead);
    if (width == 0) return Utf8Error{i, 1};
    // Check the continuation bytes in order: the first one out of range ends
    // the invalid sequence there (the longest prefix that could have been
    // valid), the end of the text makes the sequence incomplete.
    ByteRange range = second_byte_range(lead);
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Error{i, 0};
      const unsigned char b = bytes[i + k];
      if (b < range.lo || b > range.hi) return Utf8Error{i, k};
      range = {0x80, 0xBF};
    }
    i += width;
  }
  return std::nullopt;
}

std::string describe(const Utf8Error& error) {
  if (error.error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(error.error_len) + " bytes from index " +
         std::to_string(error.valid_up_to);
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // A continuation byte at the cut means the character before it is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\uFFFD";
  std::string text;
  text.reserve(bytes.size());
  while (auto error = check_utf8(bytes)) {
    text.append(bytes.substr(0, error->valid_up_to));
    text.append(kReplacement);
    if (error->error_len == 0) return text;
    bytes.remove_prefix(error->valid_up_to + error->error_len);
  }
  text.append(bytes);
  return text;
}

}  // namespace base
