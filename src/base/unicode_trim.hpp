#pragma once
// Trimming of white space in the Unicode sense: the code points with the
// property White_Space (the ASCII blanks and controls \t \n \v \f \r, and
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Used for user texts such as keywords.

#include <string_view>

namespace base {

// `text` without its leading and trailing white space. Bytes that are not
// valid UTF-8 are never white space and stop the trimming.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace base
