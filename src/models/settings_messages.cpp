#include "models/settings_messages.hpp"

#include "json/writer.hpp"

namespace models {

namespace {

void write_texts(json::Writer& out, const std::vector<std::string>& texts) {
  out.begin_array();
  for (const auto& text : texts) out.value(text);
  out.end_array();
}

}  // namespace

void serialize(const NetworksResponse& response, json::Writer& out) {
  out.begin_object();
  out.key("enabled");
  write_texts(out, response.enabled);
  out.key("available");
  write_texts(out, response.available);
  out.end_object();
}

}  // namespace models
