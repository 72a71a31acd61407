/*
 * Checks at compile time that both cloud request records describe every member in order. It then
 * gives the JSON reader one record for each, built from that description and the type's name.
 */
#include "models/cloud_messages_json.hpp"

#include "models/description_check.hpp"
#include "models/members_reader.hpp"

namespace models {

static_assert(describes_every_member<QelvoKeyRequest>(),
              "BOOST_DESCRIBE_STRUCT(QelvoKeyRequest) must list every member in order");
static_assert(describes_every_member<DeployToQelvoRequest>(),
              "BOOST_DESCRIBE_STRUCT(DeployToQelvoRequest) must list every member in order");

// The record is built on the first call and kept for the rest of the program.
const json::Record& json_record(json::RecordTag<QelvoKeyRequest>) {
  static const json::Record record = json_record_of<QelvoKeyRequest>("QelvoKeyRequest");
  return record;
}

const json::Record& json_record(json::RecordTag<DeployToQelvoRequest>) {
  static const json::Record record = json_record_of<DeployToQelvoRequest>("DeployToQelvoRequest");
  return record;
}

}  // namespace models
