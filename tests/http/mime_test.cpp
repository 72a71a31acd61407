/*
 * Checks how content_type_for maps file names to MIME types. Only the text after the last dot of
 * the last path segment counts, in any case, so app.js.map is JSON and bundle.tar.gz is gzip. A
 * dot in a folder name, a leading dot, a trailing dot, no dot at all, or an unknown extension all
 * give application/octet-stream.
 */
#include "http/mime.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Mime, ContentTypeByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"dashboard.html", "text/html"},
      {"favicon.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"shot.JPG", "image/jpeg"},
      {"shot.jpeg", "image/jpeg"},
      {"logo.Svg", "image/svg+xml"},
      {"app.js", "text/javascript"},
      {"app.js.map", "application/json"},
      {"style.css", "text/css"},
      {"data.json", "application/json"},
      {"export.csv", "text/csv"},
      {"clip.webm", "video/webm"},
      {"font.woff2", "font/woff2"},
      {"bundle.tar.gz", "application/gzip"},
      {"images/sub.dir/photo.webp", "image/webp"},
      {"qelvo_ads.db", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".png", "application/octet-stream"},  // a hidden file, not an extension
      {"trailing.", "application/octet-stream"},
      // Registered types beyond what a dashboard itself uses.
      {"song.flac", "audio/flac"},
      {"voice.opus", "audio/ogg"},
      {"track.M4A", "audio/mp4"},
      {"clip.ogv", "video/ogg"},
      {"moving.apng", "image/apng"},
      {"photo.heic", "image/heic"},
      {"table.tsv", "text/tab-separated-values"},
      {"config.yaml", "application/yaml"},
      {"config.yml", "application/yaml"},
      {"page.xhtml", "application/xhtml+xml"},
      {"doc.pdf", "application/pdf"},
      {"unknown.qqqzz", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) {
    EXPECT_EQ(http::content_type_for(file), type) << file;
  }
}

}  // namespace
