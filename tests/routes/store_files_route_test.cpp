// Links that lead to the store's files, placed in the folders the service
// serves: none is served, and none is even opened for reading, since
// closing such a descriptor would drop the locks that SQLite holds on the
// file and let an outside connection delete the journal still in use.

#include "db/store_files.hpp"

#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "support/http_client.hpp"
#include "support/outside_connection.hpp"
#include "support/test_server.hpp"

using testing::HasSubstr;
using testing::Not;
using testing_support::HttpClient;
using testing_support::TestServer;
namespace fs = std::filesystem;

namespace {

TEST(StoreFileLinks, AreNeitherServedNorOpened) {
  TestServer server;
  testing_support::write_file(server.dir() / "dashboard.html", "dash");
  HttpClient client(server.port());
  const auto ingest = [&](const std::string& fingerprint) {
    return client.post_json("/api/ingest", R"({"ads":[{"fingerprint":")" + fingerprint + "\"}]}")
        .status;
  };
  ASSERT_EQ(ingest("first"), 200);
  const fs::path database = server.data_dir() / db::kDatabaseFileName;
  testing_support::OutsideConnection outside(database);
  ASSERT_EQ(outside.query("SELECT COUNT(*) FROM ads"), "1");

  fs::create_symlink(database, server.dir() / "innocent.txt");
  fs::create_hard_link(database, server.dir() / "hard.bin");
  fs::create_hard_link(fs::path(database.string() + "-wal"), server.dir() / "journal.bin");
  fs::create_symlink("../qelvo_ads.db", server.data_dir() / "images/pic.png");
  fs::create_hard_link(database, server.data_dir() / "images/copy.png");
  struct Case {
    const char* path;
    int status;
  };
  for (const Case& c :
       {Case{"/innocent.txt", 200}, Case{"/hard.bin", 200}, Case{"/journal.bin", 200},
        Case{"/images/pic.png", 404}, Case{"/images/copy.png", 404}}) {
    const auto res = client.get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_THAT(res.body, Not(HasSubstr("SQLite format"))) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(res.body, "dash") << c.path;
    }
  }

  // Believing itself the last user if the service's locks were gone, the
  // outside connection would now checkpoint and delete the journal.
  outside.close();
  ASSERT_EQ(ingest("second"), 200);
  testing_support::OutsideConnection fresh(database);
  EXPECT_EQ(fresh.query("SELECT COUNT(*) FROM ads"), "2");
  for (const auto& target : testing_support::open_file_targets(::getpid())) {
    EXPECT_THAT(target, Not(HasSubstr("(deleted)")));
  }
}

}  // namespace
