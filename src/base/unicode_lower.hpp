#pragma once
// Lower-casing in the Unicode sense: the full case mapping of the root locale,
// so one character may become several ("İ" becomes "i" and a combining dot)
// and a capital sigma at the end of a word becomes "ς". Used where texts that
// differ only in letter case must meet, such as the network labels of ads.

#include <string>
#include <string_view>

namespace base {

// `text` (UTF-8) lower-cased. Bytes that are not valid UTF-8 are kept as
// they are.
std::string lower_unicode(std::string_view text);

}  // namespace base
