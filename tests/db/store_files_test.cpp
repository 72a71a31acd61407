#include "db/store_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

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
      // An archive copy while it is written, and its side files.
      {"qelvo_ads_archive_20240101_120000.db.partial", true},
      {"qelvo_ads_archive_20240101_120000.db.partial-journal", true},
      {"Qelvo_Ads_Archive_x.DB.Partial", true},
      // A file system that ignores case would open the store by these.
      {"QELVO_ADS.DB", true},
      {"Qelvo_Ads_Archive_x.DB-WAL", true},
      {"qelvo_ads.dbx", false},
      {"my_qelvo_ads.db", false},
      {"qelvo_ads.db-wal2", false},
      {"qelvo_ads.db.bak", false},
      {"qelvo_ads_archive_20240101_120000.db.gz", false},
      {"qelvo_ads_archive_20240101_120000", false},
      {"qelvo_ads_archive_20240101_120000.partial", false},
      {"notes.partial", false},
      {"qelvo_ads", false},
      {"-wal", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::is_store_file_name(c.name), c.store) << c.name;
  }
}

TEST(StoreFiles, PartialArchiveNames) {
  EXPECT_EQ(db::partial_archive_name("qelvo_ads_archive_20240101_120000.db"),
            "qelvo_ads_archive_20240101_120000.db.partial");
  const struct {
    std::string_view name;
    std::string_view archive;  // empty: no partial copy
  } cases[] = {
      {"qelvo_ads_archive_20240101_120000.db.partial", "qelvo_ads_archive_20240101_120000.db"},
      {"qelvo_ads_archive_20240101_120000.db", ""},
      {"qelvo_ads_archive_20240101_120000.db.partial-journal", ""},
      {"qelvo_ads_archive_/../x.db.partial", ""},
      {"qelvo_ads.db.partial", ""},
      {"notes.partial", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(db::archive_name_of_partial(c.name), c.archive) << c.name;
}

// The first bytes of a database file, a rollback journal and a write-ahead
// log (both byte orders of its checksums) give the store away under any name.
TEST(StoreFiles, HeadersOfTheStoreFormats) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view leading_bytes;
    bool store;
  } cases[] = {
      {"SQLite format 3\0"sv, true},
      {"SQLite format 3\0\x10\0\x02\x02"sv, true},
      {"\xd9\xd5\x05\xf9\x20\xa1\x63\xd7\0\0\0\0"sv, true},
      {"\x37\x7f\x06\x82\0\x2d\xe2\x18"sv, true},
      {"\x37\x7f\x06\x83\0\x2d\xe2\x18"sv, true},
      {"SQLite format 3"sv, false},  // no NUL: a text that quotes the header
      {"SQLite format 3!"sv, false},
      {"sqlite format 3\0"sv, false},
      {"\xd9\xd5\x05\xf9\x20\xa1\x63"sv, false},
      {"\x37\x7f\x06\x84"sv, false},
      {"\x37\x7f\x06"sv, false},
      {"\x89PNG\r\n\x1a\n"sv, false},
      {""sv, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::is_store_file_header(c.leading_bytes), c.store)
        << testing::PrintToString(std::string(c.leading_bytes));
  }
}

// Every store file in the data folder is known by its identity, whatever
// other name a hard link gives it: the live files, the archives and their
// side files. Files elsewhere or of other names are not.
TEST(StoreFiles, StoreFilesByIdentity) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "images");
  const struct {
    fs::path file;
    bool store;
  } cases[] = {
      {data / "qelvo_ads.db", true},
      {data / "qelvo_ads.db-wal", true},
      {data / "qelvo_ads.db-journal", true},
      {data / "qelvo_ads_archive_20240101_120000.db", true},
      {data / "Qelvo_Ads_Archive_20240102_120000.DB", true},
      {data / "qelvo_ads_archive_20240101_120000.db-journal", true},
      {data / "notes.txt", false},
      {data / "images/qelvo_ads_archive_20240101_120000.db", false},
      {dir / "qelvo_ads.db", false},
  };
  for (const auto& c : cases) std::ofstream(c.file) << c.file.filename().string();
  for (const auto& c : cases) {
    struct stat status {};
    ASSERT_EQ(::stat(c.file.c_str(), &status), 0) << c.file;
    EXPECT_EQ(db::is_store_file(data.string(), status.st_dev, status.st_ino), c.store) << c.file;
  }
}

}  // namespace
