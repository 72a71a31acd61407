#pragma once
// The user's settings records, kept by the store (db/settings.hpp) as JSON
// texts, with their defaults; and the fixed list of ad networks.

#include <array>
#include <cstdint>
#include <string_view>

namespace json {
class Writer;
}

namespace models {

// The ad networks the service knows, in the order the dashboard offers them;
// also the default set of enabled networks.
inline constexpr std::array<std::string_view, 7> KNOWN_NETWORKS = {
    "sponsored", "taboola", "outbrain", "mgid", "revcontent", "reddit", "meta",
};

// Stored and served only: nothing schedules scans from these.
struct ScanSettings {
  bool auto_scan = true;
  std::int32_t interval_minutes = 120;
  bool setup_complete = false;
};

// Weights named after score columns. Stored and edited only: the scoring
// pass uses fixed weights of its own.
struct ScoringWeights {
  double headline_score = 2.0;
  double engagement_score = 1.0;
  double image_score = 0.3;
  double lp_score = 2.5;
  double freshness_score = 2.0;
  double saturation_penalty = 2.0;
  double network_signal_score = 2.5;
  double velocity_score = 1.0;
  double multi_network_score = 1.5;
  double portfolio_score = 0.5;
  double proven_score = 0.0;
};

// The weights with their JSON keys, in declaration order. Everything that
// lists the weights (JSON reading and writing, edits) walks this table.
struct WeightMember {
  std::string_view key;
  double ScoringWeights::*value;
};
inline constexpr std::array<WeightMember, 11> kScoringWeightMembers = {{
    {"headline_score", &ScoringWeights::headline_score},
    {"engagement_score", &ScoringWeights::engagement_score},
    {"image_score", &ScoringWeights::image_score},
    {"lp_score", &ScoringWeights::lp_score},
    {"freshness_score", &ScoringWeights::freshness_score},
    {"saturation_penalty", &ScoringWeights::saturation_penalty},
    {"network_signal_score", &ScoringWeights::network_signal_score},
    {"velocity_score", &ScoringWeights::velocity_score},
    {"multi_network_score", &ScoringWeights::multi_network_score},
    {"portfolio_score", &ScoringWeights::portfolio_score},
    {"proven_score", &ScoringWeights::proven_score},
}};

// Compact JSON objects, every member present, in declaration order.
void serialize(const ScanSettings& settings, json::Writer& out);
void serialize(const ScoringWeights& weights, json::Writer& out);

}  // namespace models
