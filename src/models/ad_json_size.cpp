#include "models/ad_json_size.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/writer.hpp"
#include "models/members.hpp"

namespace models {

namespace {

// The widest a member that is not a text can be written: a double in
// shortest form such as -2.2250738585072014e-308 (24 bytes), or an integer
// such as -9223372036854775808 (20 bytes).
constexpr std::size_t kWidestValue = 24;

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
  std::size_t size = frame_size();
  boost::mp11::mp_for_each<Members<Ad>>([&](auto member) {
    using Value = std::remove_cvref_t<decltype(ad.*member.pointer)>;
    if constexpr (std::is_same_v<Value, std::string>) {
      size += string_size(ad.*member.pointer);
    } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
      if (const auto& text = ad.*member.pointer) size += string_size(*text);
    } else {
      size += kWidestValue;
    }
  });
  return size;
}

}  // namespace models
