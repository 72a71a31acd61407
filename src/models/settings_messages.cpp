/*
 * Writes the networks answer as a JSON object holding two string arrays, enabled before available.
 */
#include "models/settings_messages.hpp"

#include "json/writer.hpp"

namespace models {

void serialize(const NetworksResponse& response, json::Writer& out) {
  out.begin_object();
  out.member("enabled", response.enabled);
  out.member("available", response.available);
  out.end_object();
}

}  // namespace models
