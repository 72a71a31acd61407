/*
 * Writes the dashboard statistics as one JSON object: the scalar totals in declaration order, then
 * a networks array whose elements each go through the NetworkCount serializer as a label and count
 * object.
 */
#include "models/stats.hpp"

#include "json/writer.hpp"

namespace models {

void serialize(const NetworkCount& network, json::Writer& out) {
  out.begin_object();
  out.member("label", network.label);
  out.member("count", network.count);
  out.end_object();
}

void serialize(const Stats& stats, json::Writer& out) {
  out.begin_object();
  out.member("total_ads", stats.total_ads);
  out.member("new_last_24h", stats.new_last_24h);
  out.member("top_score", stats.top_score);
  out.member("avg_score", stats.avg_score);
  out.member("avg_longevity_days", stats.avg_longevity_days);
  out.member("unique_advertisers", stats.unique_advertisers);
  out.member("with_landing_page", stats.with_landing_page);
  out.member("total_scans", stats.total_scans);
  out.member("last_scan", stats.last_scan);
  // key() returns the writer, so the array opens as the value of networks; elements keep the
  // list's order.
  out.key("networks").begin_array();
  for (const auto& network : stats.networks) serialize(network, out);
  out.end_array();
  out.end_object();
}

}  // namespace models
