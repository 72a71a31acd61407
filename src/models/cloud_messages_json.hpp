#pragma once
// JSON form of the cloud routes' request bodies (see json/reader.hpp):
// objects, or arrays of the member values in declaration order.

#include "json/reader.hpp"
#include "models/cloud_messages.hpp"

namespace models {

const json::Record& json_record(json::RecordTag<QelvoKeyRequest>);
const json::Record& json_record(json::RecordTag<DeployToQelvoRequest>);

}  // namespace models
