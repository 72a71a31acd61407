/*
 * Lower-cases UTF-8 text with ICU's full case mapping for the root locale, writing straight into a
 * std::string through a byte sink. Text longer than an int32 length can hold, or text ICU reports
 * failing on, comes back unchanged.
 */
#include "base/unicode_lower.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <cstdint>
#include <limits>

namespace base {

namespace {

// ICU's name of the root locale, whose mappings hold for every language.
constexpr const char* kRootLocale = "";

}  // namespace

std::string lower_unicode(std::string_view text) {
  if (text.size() > std::numeric_limits<std::int32_t>::max()) return std::string(text);
  std::string lower;
  // The input size is only a first capacity; the full mapping can make the result longer.
  icu::StringByteSink<std::string> sink(&lower, static_cast<std::int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(kRootLocale, 0,
                            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return lower;
}

}  // namespace base
