#pragma once
// JSON form of the stored settings records as read back from the store:
// objects with every member present (`proven_score` may be missing and then
// reads 0.0), or arrays of the member values in declaration order (see
// json/reader.hpp). Null is no value for any member, and `interval_minutes`
// takes only integers.

#include "json/reader.hpp"
#include "models/settings.hpp"

namespace models {

const json::Record& json_record(json::RecordTag<ScanSettings>);
const json::Record& json_record(json::RecordTag<ScoringWeights>);

}  // namespace models
