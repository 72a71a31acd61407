#pragma once
// Content types of served files, guessed from the file name's extension.

#include <filesystem>
#include <string_view>

namespace http {

// The type registered for the extension (compared case-insensitively), or
// "application/octet-stream" when there is none.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace http
