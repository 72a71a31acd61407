#pragma once
// JSON form of the ingest records: each is read as an object or as an array
// of its member values in declaration order (see json/reader.hpp).

#include "json/reader.hpp"
#include "models/ingest.hpp"

namespace models {

const json::Record& json_record(json::RecordTag<IngestAd>);
const json::Record& json_record(json::RecordTag<IngestBatch>);

}  // namespace models
