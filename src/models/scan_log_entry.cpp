/*
 * Writes a scan log entry as one JSON object whose keys and order come from the struct's
 * description, which the assert holds to the declared members.
 */
#include "models/scan_log_entry.hpp"

#include "models/description_check.hpp"
#include "models/members_writer.hpp"

namespace models {

static_assert(describes_every_member<ScanLogEntry>(),
              "BOOST_DESCRIBE_STRUCT(ScanLogEntry) must list every field in order");

void serialize(const ScanLogEntry& entry, json::Writer& out) {
  out.begin_object();
  write_members<Members<ScanLogEntry>>(entry, out);
  out.end_object();
}

}  // namespace models
