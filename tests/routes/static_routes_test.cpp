// The file services as the router assembles them: media folders, favicons,
// the base folder with its protected store files, and the dashboard page.

#include "routes/router.hpp"

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

using testing_support::HttpClient;
using testing_support::TestServer;
using testing_support::write_file;

namespace {

// Checks what the router's file services answer under a TestServer: the base-folder fallback that
// serves files or the dashboard, the media folders and the favicon. Each table case gives a path,
// a status and usually a body. The first loop also checks that only base-folder answers leave out
// Access-Control-Allow-Origin. Store files, their logs and archives, dot names and links that lead
// to them answer with the dashboard from the base folder and with an empty 404 from the media
// folders. Further tests cover redirects, a missing dashboard, ranges, conditional requests and
// compression.
class StaticRoutes : public testing::Test {
 protected:
  // The data folder is the data subfolder of the base folder, so each file here is reachable both
  // through its media route and through /data in the base fallback.
  void SetUp() override {
    write_file(server.dir() / "dashboard.html", kDashboard);
    write_file(server.dir() / "style.css", "body{}");
    write_file(server.dir() / "favicon.ico", "ico");
    write_file(server.data_dir() / "images/a.png", "png-bytes");
    write_file(server.data_dir() / "screenshots/shot/index.html", "index");
    write_file(server.data_dir() / "qelvo_ads_archive_20240101_120000.db", "archive");
    write_file(server.dir() / "notes/qelvo_ads.db", "nested");
  }
  static constexpr const char* kDashboard = "<html>dashboard</html>";
  TestServer server;
  HttpClient client{server.port()};
};

TEST_F(StaticRoutes, PathsAnswerAsExpected) {
  struct Case {
    const char* path;
    int status;
    const char* body;  // nullptr: not checked
    const char* type;  // nullptr: not checked
  };
  // Any path the base folder cannot serve falls back to the dashboard with 200, including unknown
  // /api paths, store names anywhere in the tree and an encoded ".." climb. The media and favicon
  // routes answer an empty 404 instead.
  const Case cases[] = {
      {"/", 200, kDashboard, "text/html"},
      {"/index.html", 200, kDashboard, "text/html"},
      {"/api/nothing", 200, kDashboard, nullptr},
      {"/API/health", 200, kDashboard, nullptr},
      {"/api/health/", 200, kDashboard, nullptr},
      {"/style.css", 200, "body{}", "text/css"},
      {"/favicon.ico", 200, "ico", "image/x-icon"},
      {"/favicon.png", 404, "", nullptr},
      {"/data/qelvo_ads.db", 200, kDashboard, nullptr},
      {"/data/qelvo_ads.db-wal", 200, kDashboard, nullptr},
      {"/data/qelvo_ads.db-shm", 200, kDashboard, nullptr},
      {"/data/qelvo_ads_archive_20240101_120000.db", 200, kDashboard, nullptr},
      {"/notes/qelvo_ads.db", 200, kDashboard, nullptr},
      {"/%2e%2e/x", 200, kDashboard, nullptr},
      {"/images/a.png", 200, "png-bytes", "image/png"},
      {"/data/images/a.png", 200, "png-bytes", nullptr},
      {"/images/../data/qelvo_ads.db", 404, "", nullptr},
      {"/images/missing.png", 404, "", nullptr},
      {"/images", 404, "", nullptr},
      {"/screenshots/shot/", 200, "index", "text/html"},
      {"/data", 200, kDashboard, nullptr},
  };
  for (const auto& c : cases) {
    const auto res = client.get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(res.body, c.body) << c.path;
    }
    if (c.type) {
      EXPECT_EQ(res.header("Content-Type"), c.type) << c.path;
    }
    // Only the base-folder fallback leaves the header out: no other origin
    // may read the user's files.
    const std::string_view path(c.path);
    // Paths are sorted by prefix, so /favicon.png counts as the favicon route even though it
    // answers 404.
    const bool fallback = !path.starts_with("/images") && !path.starts_with("/screenshots") &&
                          !path.starts_with("/favicon");
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"),
              fallback ? std::nullopt : std::optional<std::string>("*"))
        << c.path;
  }
}

// What the base folder of a source checkout or a home folder holds beside
// the dashboard, and links into the data folder: none of it is served.
TEST_F(StaticRoutes, HiddenFilesAreNotServed) {
  namespace fs = std::filesystem;
  // Dot folders and files in the base folder answer with the dashboard, as if absent.
  write_file(server.dir() / ".git/config", "[core]");
  write_file(server.dir() / ".env", "KEY=secret");
  write_file(server.dir() / ".ssh/id_rsa", "key");
  write_file(server.data_dir() / "images/.hidden.png", "hidden");
  write_file(server.data_dir() / "qelvo_ads.db-journal", "journal");
  write_file(server.data_dir() / "qelvo_ads_archive_20240101_120000.db-wal", "wal");
  write_file(server.dir() / "etc/hostname", "host");
  write_file(server.dir() / "50%off.txt", "half");
  // innocent.txt gives the store a harmless name, images/up leads from the media folder back to
  // the data folder, and favicon.png leads to the store.
  fs::create_symlink("data/qelvo_ads.db", server.dir() / "innocent.txt");
  fs::create_symlink("..", server.data_dir() / "images/up");
  fs::create_symlink(server.data_dir() / "qelvo_ads.db", server.dir() / "favicon.png");

  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  // A doubled slash falls back rather than naming an absolute path, while /etc/hostname is the
  // file under the base folder. "%of" is no percent escape and stays literal. Through images/up
  // the store names 404 while the plain image behind the same link is served, so refusal goes by
  // the target, not the link.
  const Case cases[] = {
      {"/.git/config", 200, kDashboard},
      {"/.env", 200, kDashboard},
      {"/.ssh/id_rsa", 200, kDashboard},
      {"/innocent.txt", 200, kDashboard},
      {"/data/qelvo_ads.db-journal", 200, kDashboard},
      {"/data/qelvo_ads_archive_20240101_120000.db-wal", 200, kDashboard},
      {"//etc/hostname", 200, kDashboard},
      {"/etc/hostname", 200, "host"},
      {"/50%off.txt", 200, "half"},
      {"/images/.hidden.png", 404, ""},
      {"/images/up/qelvo_ads.db", 404, ""},
      {"/images/up/qelvo_ads.db-wal", 404, ""},
      {"/images/up/qelvo_ads.db-shm", 404, ""},
      {"/images/up/qelvo_ads_archive_20240101_120000.db", 404, ""},
      {"/images/up/images/a.png", 200, "png-bytes"},
      {"/favicon.png", 404, ""},
  };
  for (const auto& c : cases) {
    const auto res = client.get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    // A served store file would fill the screen: only its start is shown.
    EXPECT_TRUE(res.body == c.body) << c.path << " answered " << res.body.substr(0, 40);
  }
}

// Links give a file another name: a hard link to the store, made before a
// reset or to an archive, and symbolic links that lead to dot names.
TEST_F(StaticRoutes, LinksNeverReachTheStoreOrDotNames) {
  namespace fs = std::filesystem;
  // Ingests one ad so the store has a WAL file to link to, as the next assertion checks.
  ASSERT_EQ(client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"kept"}]})").status, 200);
  fs::create_hard_link(server.data_dir() / "qelvo_ads.db", server.dir() / "live.bin");
  ASSERT_TRUE(fs::exists(server.data_dir() / "qelvo_ads.db-wal"));
  fs::create_hard_link(server.data_dir() / "qelvo_ads.db-wal", server.dir() / "live_wal.bin");
  // Unlike the hard links, a plain copy shares no file with the store, yet it falls back all the
  // same.
  fs::copy_file(server.data_dir() / "qelvo_ads.db", server.dir() / "copy.bin");
  // archive-reset moves the store into a new archive; the loop picks the archive it made by
  // skipping the one SetUp wrote.
  const auto reset = client.post_json("/api/archive-reset", "");
  ASSERT_EQ(reset.status, 200) << reset.body;
  fs::path archive;
  for (const auto& entry : fs::directory_iterator(server.data_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("qelvo_ads_archive_") && !name.starts_with("qelvo_ads_archive_2024")) {
      archive = entry.path();
    }
  }
  ASSERT_FALSE(archive.empty());
  // The same archive is linked into the base folder and into the media folder, where it answers
  // the dashboard and a 404 respectively.
  fs::create_hard_link(archive, server.dir() / "a.bin");
  fs::create_hard_link(archive, server.data_dir() / "images/a.bin");

  write_file(server.dir() / ".env", "KEY=secret");
  write_file(server.dir() / ".git/config", "[core]");
  write_file(server.dir() / "docs/page.txt", "page");
  fs::create_symlink(".env", server.dir() / "lnk_env.txt");
  fs::create_symlink(".git", server.dir() / "lnk_gitdir");
  fs::create_symlink(server.dir() / ".git", server.data_dir() / "images/img_dot");
  fs::create_symlink("../../docs", server.data_dir() / "images/img_docs");

  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  // Every name for the store falls back, hard link or copy alike. Media links to dot names answer
  // 404, while a media link out to the docs folder is served, so leaving the data folder is not
  // itself refused.
  const Case cases[] = {
      {"/a.bin", 200, kDashboard},
      {"/images/a.bin", 404, ""},
      {"/data/images/a.bin", 200, kDashboard},
      {"/live.bin", 200, kDashboard},
      {"/live_wal.bin", 200, kDashboard},
      {"/copy.bin", 200, kDashboard},
      {"/lnk_env.txt", 200, kDashboard},
      {"/lnk_gitdir/config", 200, kDashboard},
      {"/images/img_dot/config", 404, ""},
      {"/data/images/img_dot/config", 200, kDashboard},
      {"/images/img_docs/page.txt", 200, "page"},
      {"/docs/page.txt", 200, "page"},
      {"/images/a.png", 200, "png-bytes"},
  };
  for (const auto& c : cases) {
    const auto res = client.get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_TRUE(res.body == c.body) << c.path << " answered " << res.body.substr(0, 40);
  }
}

// A plain file where a media folder should be holds no files to serve.
TEST_F(StaticRoutes, FileInPlaceOfAMediaFolderServesNothing) {
  // Each folder is replaced by a plain file, and every suffix, including "/.", answers an empty
  // 404 rather than the file or the fallback.
  for (const char* folder : {"screenshots", "images"}) {
    std::filesystem::remove_all(server.data_dir() / folder);
    write_file(server.data_dir() / folder, "in the way");
    for (const std::string suffix : {"", "/", "/a.png", "/."}) {
      const std::string path = std::string("/") + folder + suffix;
      const auto res = client.get(path);
      EXPECT_EQ(res.status, 404) << path;
      EXPECT_EQ(res.body, "") << path;
    }
  }
}

// A folder inside a media route, asked for without its slash, redirects to the slashed path, where
// its index.html is served.
TEST_F(StaticRoutes, MediaFolderWithoutSlashRedirects) {
  const auto res = client.get("/screenshots/shot");
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(res.header("Location"), "/screenshots/shot/");
}

// With no dashboard the fallback answers an empty 404, for store names as for the root, still
// without the cross-origin header.
TEST_F(StaticRoutes, MissingDashboardMakesFallback404) {
  std::filesystem::remove(server.dir() / "dashboard.html");
  for (const char* path : {"/", "/index.html", "/data/qelvo_ads.db"}) {
    const auto res = client.get(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "") << path;
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), std::nullopt) << path;
  }
}

TEST_F(StaticRoutes, RangesAndConditionalRequests) {
  write_file(server.dir() / "big.txt", "0123456789");
  // Range ends are inclusive: bytes 2 to 5 of the 10-byte file are four bytes.
  const auto part = client.request("GET", "/big.txt", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.header("Content-Range"), "bytes 2-5/10");

  // A suffix range of 3 gives the last three bytes.
  const auto tail = client.request("GET", "/big.txt", {{"Range", "bytes=-3"}});
  EXPECT_EQ(tail.body, "789");

  // A start past the end cannot be served, and the answer names only the total length.
  const auto beyond = client.request("GET", "/big.txt", {{"Range", "bytes=20-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */10");

  const auto whole = client.get("/big.txt");
  ASSERT_TRUE(whole.header("Last-Modified"));
  // Sending back the served Last-Modified gives 304; an If-Unmodified-Since older than the file
  // gives 412.
  const auto again =
      client.request("GET", "/big.txt", {{"If-Modified-Since", *whole.header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  const auto stale =
      client.request("GET", "/big.txt", {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(stale.status, 412);
}

// A file of 40000 numbered lines arrives whole, both plain and gzip-compressed, and HEAD reports
// its uncompressed length.
TEST_F(StaticRoutes, LargeFileStreamsWholeAndCompressed) {
  std::string content;
  for (int i = 0; i < 40000; ++i) content += "line " + std::to_string(i) + "\n";
  write_file(server.dir() / "big.log", content);
  EXPECT_EQ(client.get("/big.log").body, content);
  const auto packed = client.request("GET", "/big.log", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(testing_support::gunzip(packed.body), content);
  const auto head = client.request("HEAD", "/big.log");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(content.size()));
}

}  // namespace
