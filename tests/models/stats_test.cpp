/*
 * Pins the JSON that models::serialize writes for Stats: ten members in fixed order, with networks
 * written as a list of label and count objects in list order. An empty Stats writes zeroes, 0.0
 * for doubles, null for last_scan and an empty list.
 */
#include "models/stats.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/writer.hpp"

namespace {

std::string to_json(const models::Stats& stats) {
  std::string out;
  json::Writer writer(out);
  models::serialize(stats, writer);
  return out;
}

TEST(StatsJson, EmptyStoreWritesZeroesNullAndEmptyList) {
  EXPECT_EQ(to_json(models::Stats{}),
            R"({"total_ads":0,"new_last_24h":0,"top_score":0.0,"avg_score":0.0,)"
            R"("avg_longevity_days":0.0,"unique_advertisers":0,"with_landing_page":0,)"
            R"("total_scans":0,"last_scan":null,"networks":[]})");
}

TEST(StatsJson, EachFieldUnderItsKeyAndNetworksInListOrder) {
  models::Stats stats;
  stats.total_ads = 1;
  stats.new_last_24h = 2;
  stats.top_score = 93.5;
  // 1/3 is written as the 16-digit form that reads back as the same double, and infinity is
  // written as null.
  stats.avg_score = 1.0 / 3.0;
  stats.avg_longevity_days = std::numeric_limits<double>::infinity();
  stats.unique_advertisers = 3;
  stats.with_landing_page = 4;
  stats.total_scans = 5;
  stats.last_scan = "2024-01-02 03:04:05";
  // An empty label is written as an empty string, and entries keep their given order rather than
  // being sorted by count.
  stats.networks = {{"taboola", 7}, {"", 1}, {"unknown", 1}};
  EXPECT_EQ(to_json(stats),
            R"({"total_ads":1,"new_last_24h":2,"top_score":93.5,)"
            R"("avg_score":0.3333333333333333,"avg_longevity_days":null,)"
            R"("unique_advertisers":3,"with_landing_page":4,"total_scans":5,)"
            R"("last_scan":"2024-01-02 03:04:05","networks":[{"label":"taboola","count":7},)"
            R"({"label":"","count":1},{"label":"unknown","count":1}]})");
}

}  // namespace
