/*
 * Builds each stored settings record's JSON reader table once. The scan settings table lists its
 * fields by hand. The weights table is generated from kScoringWeightMembers through an index
 * sequence, so each table entry becomes one field at compile time and the keys cannot drift from
 * the table.
 */
#include "models/settings_json.hpp"

#include <utility>

namespace models {

const json::Record& json_record(json::RecordTag<ScanSettings>) {
  static const json::Record record(
      "ScanSettings", {
                          json::field<&ScanSettings::auto_scan>("auto_scan"),
                          json::field<&ScanSettings::interval_minutes>("interval_minutes"),
                          json::field<&ScanSettings::setup_complete>("setup_complete"),
                      });
  return record;
}

namespace {

// Every weight is required except the last, `proven_score`, which texts
// stored before it existed lack.
template <std::size_t I>
json::Member weight_field() {
  constexpr WeightMember member = kScoringWeightMembers[I];
  // Only the table's last entry gets default_if_absent; a weight appended after proven_score would
  // take that leniency, and proven_score would become required.
  if constexpr (I + 1 == kScoringWeightMembers.size()) {
    return json::field<member.value>(member.key, json::default_if_absent);
  } else {
    return json::field<member.value>(member.key);
  }
}

template <std::size_t... I>
json::Record weights_record(std::index_sequence<I...>) {
  return json::Record("ScoringWeights", {weight_field<I>()...});
}

}  // namespace

const json::Record& json_record(json::RecordTag<ScoringWeights>) {
  static const json::Record record =
      weights_record(std::make_index_sequence<kScoringWeightMembers.size()>());
  return record;
}

}  // namespace models
