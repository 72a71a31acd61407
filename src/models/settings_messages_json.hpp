#pragma once
// JSON form of the settings routes' request bodies (see json/reader.hpp):
// objects, or arrays of the member values in declaration order.

#include "json/reader.hpp"
#include "models/settings_messages.hpp"

namespace models {

const json::Record& json_record(json::RecordTag<ScanSettingsRequest>);
const json::Record& json_record(json::RecordTag<NetworksRequest>);
const json::Record& json_record(json::RecordTag<MediaBuyerModeRequest>);
const json::Record& json_record(json::RecordTag<MetaKeywordsRequest>);

}  // namespace models
