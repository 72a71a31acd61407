/*
 * Writes the two settings records as compact JSON objects: scan settings member by member, and the
 * weights by walking kScoringWeightMembers, so their keys and order follow that table.
 */
#include "models/settings.hpp"

#include "json/writer.hpp"

namespace models {

void serialize(const ScanSettings& settings, json::Writer& out) {
  out.begin_object();
  out.member("auto_scan", settings.auto_scan);
  out.member("interval_minutes", settings.interval_minutes);
  out.member("setup_complete", settings.setup_complete);
  out.end_object();
}

void serialize(const ScoringWeights& weights, json::Writer& out) {
  out.begin_object();
  for (const auto& member : kScoringWeightMembers) out.member(member.key, weights.*member.value);
  out.end_object();
}

}  // namespace models
