/*
 * Builds the JSON reader tables for the settings routes' request bodies. Each table is a static
 * built on first use, naming the JSON key of each member.
 */
#include "models/settings_messages_json.hpp"

namespace models {

const json::Record& json_record(json::RecordTag<ScanSettingsRequest>) {
  static const json::Record record(
      "ScanSettingsRequest",
      {
          json::field<&ScanSettingsRequest::auto_scan>("auto_scan"),
          json::field<&ScanSettingsRequest::interval_minutes>("interval_minutes"),
          json::field<&ScanSettingsRequest::setup_complete>("setup_complete"),
      });
  return record;
}

const json::Record& json_record(json::RecordTag<NetworksRequest>) {
  static const json::Record record("NetworksRequest",
                                   {json::field<&NetworksRequest::enabled>("enabled")});
  return record;
}

const json::Record& json_record(json::RecordTag<MediaBuyerModeRequest>) {
  static const json::Record record("MediaBuyerModeRequest",
                                   {json::field<&MediaBuyerModeRequest::enabled>("enabled")});
  return record;
}

// `useDefaults` is the one camel-case key of the service's JSON.
const json::Record& json_record(json::RecordTag<MetaKeywordsRequest>) {
  // keywords takes any JSON value and keeps its compact text; with default_if_absent a missing key
  // is allowed, and requested_keywords then reads the kept "null" as an empty list. useDefaults is
  // the only camel-case key here.
  static const json::Record record(
      "MetaKeywordsRequest",
      {
          json::any_field<&MetaKeywordsRequest::keywords>("keywords", json::default_if_absent),
          json::field<&MetaKeywordsRequest::use_defaults>("useDefaults"),
      });
  return record;
}

}  // namespace models
