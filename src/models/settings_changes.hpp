#pragma once
// How the settings routes turn a request into the new settings: the members
// a request supplies replace the current ones, held to fixed ranges, and the
// keyword request's shapes become one list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/settings.hpp"
#include "models/settings_messages.hpp"

namespace models {

inline constexpr std::int32_t kMinIntervalMinutes = 5;
inline constexpr std::int32_t kMaxIntervalMinutes = 10080;  // seven days
inline constexpr double kMinWeight = 0.0;
inline constexpr double kMaxWeight = 10.0;

// `current` with the members the request gives; the interval held to
// kMinIntervalMinutes..kMaxIntervalMinutes.
ScanSettings merge_scan_settings(ScanSettings current, const ScanSettingsRequest& request);

// `current` with every weight that `body` (any well-formed JSON text) gives
// as a number under the weight's exact key, held to kMinWeight..kMaxWeight.
// Members of another kind, other keys, and bodies that are not objects
// change nothing; a key given twice counts with its last value.
ScoringWeights merge_scoring_weights(ScoringWeights current, std::string_view body);

// The keyword list a request's `keywords` value (compact JSON text) stands
// for: a text is split at every comma; of a list only its texts count, each
// whole; anything else is the empty list. Pieces are trimmed of Unicode
// white space and empty ones dropped; order and repeats stay.
std::vector<std::string> requested_keywords(std::string_view keywords);

}  // namespace models
