#pragma once
// Stats: the dashboard statistics of the whole store, and NetworkCount, the
// ad count of one network label. Built by db::get_stats; written as JSON by
// serialize().

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace json {
class Writer;
}

namespace models {

struct NetworkCount {
  std::string label;  // the ads' ad_label, "unknown" for ads without one
  std::int64_t count = 0;
};

struct Stats {
  std::int64_t total_ads = 0;
  std::int64_t new_last_24h = 0;
  double top_score = 0.0;
  double avg_score = 0.0;
  double avg_longevity_days = 0.0;
  std::int64_t unique_advertisers = 0;
  std::int64_t with_landing_page = 0;
  std::int64_t total_scans = 0;
  std::optional<std::string> last_scan;
  std::vector<NetworkCount> networks;  // largest count first
};

// Writes every member in declaration order.
void serialize(const NetworkCount& network, json::Writer& out);
void serialize(const Stats& stats, json::Writer& out);

}  // namespace models
