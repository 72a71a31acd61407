#pragma once
// Readers of whole JSON texts that hold one plain value rather than a record:
// exactly one value, white space around it allowed. Anything else (another
// kind, malformed JSON, invalid UTF-8) gives no value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// true or false.
std::optional<bool> read_bool(std::string_view text);

// An array whose every element is a string.
std::optional<std::vector<std::string>> read_text_list(std::string_view text);

}  // namespace json
