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
  };
  for (const auto& [file, type] : cases) {
    EXPECT_EQ(http::content_type_for(file), type) << file;
  }
}

}  // namespace
