/*
 * Applies settings requests to the current settings. Scan-settings members that a request gives
 * replace the current ones. Weights are read from a raw JSON body by walking the weight table. A
 * keyword request becomes a trimmed list of keywords. Both raw texts go through one parse helper
 * that turns a malformed text into no value, so a bad body leaves the weights unchanged and yields
 * no keywords.
 */
#include "models/settings_changes.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <optional>

#include "base/unicode_trim.hpp"

namespace models {

namespace {

std::optional<boost::json::value> parse(std::string_view text) {
  boost::json::parse_options options;
  // The texts come through the request reader, which allows deeper nesting
  // than the parser's default.
  options.max_depth = 1024;
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return value;
}

void add_trimmed(std::vector<std::string>& keywords, std::string_view piece) {
  const auto keyword = base::trim_unicode_whitespace(piece);
  if (!keyword.empty()) keywords.emplace_back(keyword);
}

}  // namespace

ScanSettings merge_scan_settings(ScanSettings current, const ScanSettingsRequest& request) {
  if (request.auto_scan) current.auto_scan = *request.auto_scan;
  if (request.interval_minutes) {
    // For example, 1 becomes 5 and 20000 becomes 10080.
    current.interval_minutes =
        std::clamp(*request.interval_minutes, kMinIntervalMinutes, kMaxIntervalMinutes);
  }
  if (request.setup_complete) current.setup_complete = *request.setup_complete;
  return current;
}

ScoringWeights merge_scoring_weights(ScoringWeights current, std::string_view body) {
  const auto value = parse(body);
  if (!value || !value->is_object()) return current;
  const auto& object = value->get_object();
  for (const auto& member : kScoringWeightMembers) {
    const auto* given = object.if_contains(member.key);
    // Non-numbers such as "3" or null are skipped and keep the current weight; integers count too,
    // so 4 reads as 4.0.
    if (given && given->is_number()) {
      // For example, 12.5 becomes 10.0 and -1 becomes 0.0.
      current.*member.value = std::clamp(given->to_number<double>(), kMinWeight, kMaxWeight);
    }
  }
  return current;
}

std::vector<std::string> requested_keywords(std::string_view keywords) {
  std::vector<std::string> list;
  const auto value = parse(keywords);
  if (!value) return list;
  if (value->is_string()) {
    std::string_view text = value->get_string();
    for (;;) {
      const auto comma = text.find(',');
      // substr with npos takes the rest of the text, so the last piece is added before the loop
      // ends; "a,,b" gives a and b, the empty middle piece dropped.
      add_trimmed(list, text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  } else if (value->is_array()) {
    for (const auto& element : value->get_array()) {
      if (element.is_string()) add_trimmed(list, element.get_string());
    }
  }
  return list;
}

}  // namespace models
