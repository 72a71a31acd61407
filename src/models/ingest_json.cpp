/*
 * Gives the JSON reader the tables of the ingest records, each built from the record's description
 * on first use and kept for the program's life; the asserts fail the build when a description
 * misses or reorders a member.
 */
#include "models/ingest_json.hpp"

#include "models/description_check.hpp"
#include "models/members_reader.hpp"

namespace models {

static_assert(describes_every_member<IngestAd>(),
              "BOOST_DESCRIBE_STRUCT(IngestAd) must list every member in order");
static_assert(describes_every_member<IngestBatch>(),
              "BOOST_DESCRIBE_STRUCT(IngestBatch) must list every member in order");

const json::Record& json_record(json::RecordTag<IngestAd>) {
  static const json::Record record = json_record_of<IngestAd>("IngestAd");
  return record;
}

const json::Record& json_record(json::RecordTag<IngestBatch>) {
  static const json::Record record = json_record_of<IngestBatch>("IngestBatch");
  return record;
}

}  // namespace models
