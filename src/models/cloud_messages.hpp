#pragma once
// The records the cloud routes read from request bodies, each described once
// (models/members.hpp) for the JSON reader.

#include <boost/describe/class.hpp>

#include <optional>
#include <string>

namespace models {

// Body of POST /api/settings/qelvo; no key means the empty key.
struct QelvoKeyRequest {
  std::optional<std::string> api_key;
};

BOOST_DESCRIBE_STRUCT(QelvoKeyRequest, (), (api_key))

// Body of POST /api/deploy-to-qelvo: what the dashboard knows of the ad to
// deploy. Every member may be left out.
struct DeployToQelvoRequest {
  std::optional<std::string> headline;
  std::optional<std::string> lp_url;
  std::optional<std::string> ad_label;
  std::optional<double> total_score;
  std::optional<double> longevity_days;
};

BOOST_DESCRIBE_STRUCT(DeployToQelvoRequest, (),
                      (headline, lp_url, ad_label, total_score, longevity_days))

}  // namespace models
