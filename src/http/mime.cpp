#include "http/mime.hpp"

#include <utility>

#include "http/message.hpp"

namespace http {

namespace {

// The types a dashboard and its media folders use; anything else is sent as
// opaque bytes.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},
    {"css", "text/css"},          {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"json", "application/json"},
    {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},        {"csv", "text/csv"},
    {"md", "text/markdown"},      {"xml", "application/xml"},
    {"pdf", "application/pdf"},   {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},
    {"avif", "image/avif"},       {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
    {"tif", "image/tiff"},        {"tiff", "image/tiff"},
    {"mp4", "video/mp4"},         {"webm", "video/webm"},
    {"mov", "video/quicktime"},   {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},         {"ogg", "audio/ogg"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},
    {"wasm", "application/wasm"}, {"zip", "application/zip"},
    {"gz", "application/gzip"},
};

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (!extension.empty()) {
    const std::string_view name = std::string_view(extension).substr(1);  // drop the dot
    for (const auto& [known, type] : kTypes) {
      if (iequals(name, known)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace http
