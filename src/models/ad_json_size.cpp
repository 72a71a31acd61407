#include "models/ad_json_size.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace models {

namespace {

// Members of Ad, and the widest a member that is not a text can be written:
// a double in shortest form such as -2.2250738585072014e-308 (24 bytes),
// or an integer such as -9223372036854775808 (20 bytes).
constexpr std::size_t kMembers = 47;
constexpr std::size_t kWidestValue = 24;

const std::array<std::optional<std::string> Ad::*, 19> kOptionalTexts = {
    &Ad::headline,         &Ad::advertiser,        &Ad::source_url,   &Ad::lp_url,
    &Ad::lp_final_url,     &Ad::image_url,         &Ad::video_url,    &Ad::thumbnail_url,
    &Ad::image_local_path, &Ad::screenshot_path,   &Ad::lp_html_path, &Ad::ad_label,
    &Ad::category,         &Ad::headline_patterns, &Ad::lp_cta_text,  &Ad::emoji_reactions,
    &Ad::first_seen,       &Ad::last_seen,         &Ad::raw_data,
};

// Keys, punctuation and the values of an ad with every text absent.
std::size_t frame_size() {
  static const std::size_t size = [] {
    std::string out;
    json::Writer writer(out);
    serialize(Ad{}, writer);
    return out.size();
  }();
  return size;
}

// The text as a JSON string: quotes, and escapes of two bytes for the quote,
// the backslash and the named control characters, six for the others.
std::size_t string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    const bool short_escape = byte == '"' || byte == '\\' || byte == '\n' || byte == '\r' ||
                              byte == '\t' || byte == '\b' || byte == '\f';
    size += short_escape ? 1 : 5;
  }
  return size;
}

}  // namespace

std::size_t json_size_bound(const Ad& ad) {
  std::size_t size = frame_size() + kMembers * kWidestValue + string_size(ad.fingerprint);
  for (const auto member : kOptionalTexts) {
    if (const auto& text = ad.*member) size += string_size(*text);
  }
  return size;
}

}  // namespace models
