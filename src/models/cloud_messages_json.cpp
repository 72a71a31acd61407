#include "models/cloud_messages_json.hpp"

namespace models {

const json::Record& json_record(json::RecordTag<QelvoKeyRequest>) {
  static const json::Record record("QelvoKeyRequest",
                                   {json::field<&QelvoKeyRequest::api_key>("api_key")});
  return record;
}

const json::Record& json_record(json::RecordTag<DeployToQelvoRequest>) {
  static const json::Record record(
      "DeployToQelvoRequest",
      {
          json::field<&DeployToQelvoRequest::headline>("headline"),
          json::field<&DeployToQelvoRequest::lp_url>("lp_url"),
          json::field<&DeployToQelvoRequest::ad_label>("ad_label"),
          json::field<&DeployToQelvoRequest::total_score>("total_score"),
          json::field<&DeployToQelvoRequest::longevity_days>("longevity_days"),
      });
  return record;
}

}  // namespace models
