#include "base/unicode_trim.hpp"

namespace base {

namespace {

// UTF-8 encodings of every White_Space code point. A sequence that begins
// with a lead or ASCII byte can only be matched by a whole character, so
// plain byte comparisons at either end are exact.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Length of the white-space character that `text` starts (or ends) with, or 0.
std::size_t leading(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (const auto n = leading(text)) text.remove_prefix(n);
  while (const auto n = trailing(text)) text.remove_suffix(n);
  return text;
}

}  // namespace base
