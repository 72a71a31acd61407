#pragma once
// Content types of served files, guessed from the file name's extension.

#include <filesystem>
#include <string_view>

namespace http {

// The type of the extension (compared case-insensitively) in the compiled-in
// table of registered types, or "application/octet-stream" when there is none.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace http
