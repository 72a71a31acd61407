/*
 * Pins the exact JSON that models::serialize writes for a ScanLogEntry: eight members in fixed
 * order, with absent texts as null and a default status of "running". The second test fills every
 * field positionally and checks that each lands under its own key, with the quotes in the error
 * text escaped.
 */
#include "models/scan_log_entry.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"

namespace {

std::string to_json(const models::ScanLogEntry& entry) {
  std::string out;
  json::Writer writer(out);
  models::serialize(entry, writer);
  return out;
}

TEST(ScanLogEntryJson, AbsentTextsAreNull) {
  models::ScanLogEntry entry;
  entry.id = 3;
  EXPECT_EQ(to_json(entry),
            R"({"id":3,"started_at":null,"finished_at":null,"ads_found":0,"ads_new":0,)"
            R"("ads_updated":0,"status":"running","error":null})");
}

TEST(ScanLogEntryJson, EachFieldUnderItsKey) {
  const models::ScanLogEntry entry{9,      "2024-01-01 00:00:00", "2024-01-01 00:05:00", 40, 12, 28,
                                   "done", "net \"x\" down"};
  EXPECT_EQ(to_json(entry),
            R"({"id":9,"started_at":"2024-01-01 00:00:00","finished_at":"2024-01-01 00:05:00",)"
            R"("ads_found":40,"ads_new":12,"ads_updated":28,"status":"done",)"
            R"("error":"net \"x\" down"})");
}

}  // namespace
