#pragma once
// The records the settings routes read from request bodies and answer with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace json {
class Writer;
}

namespace models {

// Body of POST /api/settings/scan: each member given replaces the stored one.
struct ScanSettingsRequest {
  std::optional<bool> auto_scan;
  std::optional<std::int32_t> interval_minutes;
  std::optional<bool> setup_complete;
};

// Body of POST /api/settings/networks.
struct NetworksRequest {
  std::vector<std::string> enabled;
};

// Answer of GET /api/settings/networks.
struct NetworksResponse {
  std::vector<std::string> enabled;
  std::vector<std::string> available;
};

// Body of POST /api/settings/media-buyer-mode; no value means off.
struct MediaBuyerModeRequest {
  std::optional<bool> enabled;
};

// Body of POST /api/settings/meta-keywords. `keywords` is any JSON value,
// kept as the compact JSON text that the reader writes ("null" when absent);
// its shapes are read by requested_keywords (models/settings_changes.hpp).
struct MetaKeywordsRequest {
  std::string keywords;
  std::optional<bool> use_defaults;
};

// {"enabled":[...],"available":[...]}, in field order.
void serialize(const NetworksResponse& response, json::Writer& out);

}  // namespace models
