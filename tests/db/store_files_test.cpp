#include "db/store_files.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(StoreFiles, NamesOfTheStoreAndItsArchives) {
  const struct {
    std::string_view name;
    bool store;
  } cases[] = {
      {"qelvo_ads.db", true},
      {"qelvo_ads.db-wal", true},
      {"qelvo_ads.db-shm", true},
      {"qelvo_ads.db-journal", true},
      {"qelvo_ads_archive_20240101_120000.db", true},
      {"qelvo_ads_archive_20240101_120000.db-wal", true},
      {"qelvo_ads_archive_20240101_120000.db-shm", true},
      {"qelvo_ads_archive_20240101_120000.db-journal", true},
      {"qelvo_ads_archive_.db", true},
      // A file system that ignores case would open the store by these.
      {"QELVO_ADS.DB", true},
      {"Qelvo_Ads_Archive_x.DB-WAL", true},
      {"qelvo_ads.dbx", false},
      {"my_qelvo_ads.db", false},
      {"qelvo_ads.db-wal2", false},
      {"qelvo_ads.db.bak", false},
      {"qelvo_ads_archive_20240101_120000.db.gz", false},
      {"qelvo_ads_archive_20240101_120000", false},
      {"qelvo_ads", false},
      {"-wal", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::is_store_file_name(c.name), c.store) << c.name;
  }
}

}  // namespace
