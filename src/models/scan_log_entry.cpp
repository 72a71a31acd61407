#include "models/scan_log_entry.hpp"

#include "json/writer.hpp"

namespace models {

void serialize(const ScanLogEntry& entry, json::Writer& out) {
  out.begin_object();
  out.member("id", entry.id);
  out.member("started_at", entry.started_at);
  out.member("finished_at", entry.finished_at);
  out.member("ads_found", entry.ads_found);
  out.member("ads_new", entry.ads_new);
  out.member("ads_updated", entry.ads_updated);
  out.member("status", entry.status);
  out.member("error", entry.error);
  out.end_object();
}

}  // namespace models
