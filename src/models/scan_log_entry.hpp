#pragma once
// ScanLogEntry: one row of table `scan_log` as served, NULL counts read as 0
// and a NULL status as "running". Built by db::get_scan_log; written as JSON
// by serialize().

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace json {
class Writer;
}

namespace models {

struct ScanLogEntry {
  std::int64_t id = 0;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::int64_t ads_found = 0;
  std::int64_t ads_new = 0;
  std::int64_t ads_updated = 0;
  std::string status = "running";
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(ScanLogEntry, (),
                      (id, started_at, finished_at, ads_found, ads_new, ads_updated, status, error))

// Writes every member in declaration order.
void serialize(const ScanLogEntry& entry, json::Writer& out);

}  // namespace models
