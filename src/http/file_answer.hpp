#pragma once
// The answer to a GET or HEAD request for one file on disk: conditional
// requests on its modification time and single byte ranges. The file is not
// read here; the answer names the region the server streams.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "http/message.hpp"

namespace http {

struct FileInfo {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the Unix epoch
  std::shared_ptr<const OpenFile> file;
};

// 412 when If-Unmodified-Since is older than the file, 304 when
// If-Modified-Since is not, else 206 for one satisfiable byte range, 416 for
// an unsatisfiable one, and 200 with the whole file otherwise (several
// ranges, a malformed Range, or an If-Range date other than the file's).
Response answer_file(const Request& request, FileInfo file, std::string_view content_type);

}  // namespace http
