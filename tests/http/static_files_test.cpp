#include "http/static_files.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "db/sqlite.hpp"
#include "db/store_files.hpp"
#include "http/http_date.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kMissing = 0;  // the service answers nullopt

struct FolderCase {
  std::string_view sub_path;
  unsigned status;
  std::string_view file = {};          // under the base folder, for 200
  std::string_view content_type = {};  // for 200
  std::string_view target = {};        // request target when it differs from sub_path
  std::string_view location = {};      // for 307
};

// The default layout: the base folder holds the dashboard, the data folder
// with the store and its archives, and the media folders inside the data
// folder.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write("page.html", "<html>base</html>");
    write("qelvo_ads.db", "store");
    write("data/qelvo_ads.db", "store");
    write("data/qelvo_ads.db-wal", "wal");
    write("data/qelvo_ads.db-shm", "shm");
    write("data/qelvo_ads_archive_20240101_120000.db", "archive");
    write("data/old/qelvo_ads_archive_20240101_120000.db", "archive");
    write("data/old/qelvo_ads.db-wal", "wal");
    write("data/qelvo_ads.db-journal", "journal");
    write("data/qelvo_ads_archive_20240101_120000.db-wal", "wal");
    write("data/qelvo_ads.dbx", "not the store");
    write("data/my_qelvo_ads.db", "not the store");
    write("data/notes.txt", "notes");
    write("data/images/a.png", std::string(100, 'p'));
    write("data/images/a b.txt", "blank in the name");
    write("data/images/\xff", "a name that is not UTF-8");
    write("data/images/sub/index.html", "<html>index</html>");
    fs::create_directories(dir_ / "data/images/sub/nested");
    fs::create_directories(dir_ / "data/screenshots");
  }

  void write(const fs::path& relative, const std::string& content) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // Writes over the start of a file that exists, which keeps its inode.
  void overwrite(const fs::path& relative, const std::string& content) {
    std::fstream(dir_ / relative, std::ios::binary | std::ios::in | std::ios::out) << content;
  }

  // Waits until `relative` was last changed more than a second ago, as a
  // file must have been for what is read of it to be kept.
  void wait_until_settled(const fs::path& relative) const {
    struct stat status {};
    ASSERT_EQ(::stat((dir_ / relative).c_str(), &status), 0);
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_ctim.tv_sec) +
            std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
    std::this_thread::sleep_until(changed + std::chrono::milliseconds(1100));
  }

  static http::Request get(std::string_view target, std::string method = "GET") {
    return http::Request{std::move(method), std::string(target), {}, {}};
  }

  void check(const http::FolderService& service, const FolderCase& c) const {
    SCOPED_TRACE(std::string(c.sub_path));
    const auto answer = service.serve(get(c.target.empty() ? c.sub_path : c.target), c.sub_path);
    if (c.status == kMissing) {
      EXPECT_FALSE(answer.has_value());
      return;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) {
      const auto* body = std::get_if<http::FileBody>(&answer->body);
      ASSERT_NE(body, nullptr);
      EXPECT_EQ(body->path, dir_ / c.file);
      EXPECT_EQ(body->offset, 0u);
      EXPECT_EQ(body->length, fs::file_size(dir_ / c.file));
      EXPECT_EQ(*answer->headers.find("Content-Type"), c.content_type);
    }
    if (c.status == 307) {
      EXPECT_EQ(*answer->headers.find("Location"), c.location);
      EXPECT_EQ(answer->body_size(), 0u);
    }
  }

  testing_support::TempDir dir_;
};

TEST_F(StaticFiles, MediaFolderService) {
  const http::FolderService images(dir_ / "data/images", {.serve_index = true});
  const FolderCase cases[] = {
      {"/a.png", 200, "data/images/a.png", "image/png"},
      {"/a%2Epng", 200, "data/images/a.png", "image/png"},
      {"/./a.png", 200, "data/images/a.png", "image/png"},
      {"//./a.png", kMissing},  // a root after the leading slash
      {"/a%20b.txt", 200, "data/images/a b.txt", "text/plain"},
      {"/missing.png", kMissing},
      {"/a.png/inside", kMissing},
      {"/sub/", 200, "data/images/sub/index.html", "text/html"},
      {"/sub", 307, {}, {}, "/images/sub?x=1", "/images/sub/?x=1"},
      {"/sub/nested", 307, {}, {}, "/images/sub/nested", "/images/sub/nested/"},
      {"/sub/nested/", kMissing},  // a folder without index.html
      {"", kMissing},              // the folder itself, which has no index.html
      {"/", kMissing},
      {"/../qelvo_ads.db", kMissing},
      {"/../data/qelvo_ads.db", kMissing},
      {"/sub/../a.png", kMissing},
      {"/%2e%2e/qelvo_ads.db", kMissing},
      {"/%2e%2e%2fqelvo_ads.db", kMissing},
      {"/%2e%2e/x", kMissing},
      {"/%ff", kMissing},  // the file exists, but its decoded name is not UTF-8
      {"/a.png%00.txt", kMissing},
      {"/%zz", kMissing},
  };
  for (const auto& c : cases) check(images, c);
}

TEST_F(StaticFiles, MediaFolderServesTheIndexAtItsRoot) {
  write("data/screenshots/index.html", "<html>shots</html>");
  const http::FolderService screenshots(dir_ / "data/screenshots", {.serve_index = true});
  const FolderCase cases[] = {
      {"", 200, "data/screenshots/index.html", "text/html", "/screenshots"},
      {"/", 200, "data/screenshots/index.html", "text/html", "/screenshots/"},
  };
  for (const auto& c : cases) check(screenshots, c);
}

TEST_F(StaticFiles, BaseFolderServiceHidesTheStore) {
  const http::FolderService base(dir_.path(), {.hidden = {.names = db::is_store_file_name}});
  const FolderCase cases[] = {
      {"/page.html", 200, "page.html", "text/html"},
      {"/data/notes.txt", 200, "data/notes.txt", "text/plain"},
      {"/data/images/a.png", 200, "data/images/a.png", "image/png"},
      {"/data/qelvo_ads.dbx", 200, "data/qelvo_ads.dbx", "application/octet-stream"},
      {"/data/my_qelvo_ads.db", 200, "data/my_qelvo_ads.db", "application/octet-stream"},
      {"/qelvo_ads.db", kMissing},
      {"/data/qelvo_ads.db", kMissing},
      {"/data/qelvo_ads.db-wal", kMissing},
      {"/data/qelvo_ads.db-shm", kMissing},
      {"/data/qelvo_ads_archive_20240101_120000.db", kMissing},
      {"/data/old/qelvo_ads_archive_20240101_120000.db", kMissing},
      {"/data/old/qelvo_ads.db-wal", kMissing},
      {"/data/qelvo_ads.db-journal", kMissing},
      {"/data/qelvo_ads_archive_20240101_120000.db-wal", kMissing},
      {"/data/./qelvo%5fads.db", kMissing},
      {"/", kMissing},  // folders are never served here
      {"/data", kMissing},
      {"/data/images/sub/", kMissing},
      {"/index.html", kMissing},
      {"/%2e%2e/x", kMissing},
  };
  for (const auto& c : cases) check(base, c);
}

// Dotfiles and dot-folders (version control, environment files, keys) are
// never served, from any folder; "." alone still names the folder itself.
TEST_F(StaticFiles, DotFilesAreMissing) {
  write(".git/config", "[core]");
  write(".env", "KEY=secret");
  write(".ssh/id_rsa", "key");
  write("...", "dots");
  write("docs/.draft/page.html", "draft");
  write("data/images/.secret.png", "hidden");
  write("data/images/.sub/a.png", "hidden");
  const http::FolderService base(dir_.path(), {.hidden = {.names = db::is_store_file_name}});
  const FolderCase base_cases[] = {
      {"/.git/config", kMissing},
      {"/.git", kMissing},
      {"/.env", kMissing},
      {"/%2eenv", kMissing},
      {"/.ssh/id_rsa", kMissing},
      {"/./.env", kMissing},
      {"/...", kMissing},
      {"/docs/.draft/page.html", kMissing},
      {"/./page.html", 200, "page.html", "text/html"},
  };
  for (const auto& c : base_cases) check(base, c);

  const http::FolderService images(dir_ / "data/images", {.serve_index = true});
  const FolderCase image_cases[] = {
      {"/.secret.png", kMissing},
      {"/.sub/a.png", kMissing},
      {"/.sub", kMissing},  // no redirect either
  };
  for (const auto& c : image_cases) check(images, c);
}

// Links are followed, but a hidden file stays hidden whatever link leads to
// it: the rule is applied to the name asked for and to the name of the file
// the links end at.
TEST_F(StaticFiles, LinksToHiddenFilesAreMissing) {
  fs::create_symlink("data/qelvo_ads.db", dir_ / "innocent.txt");
  fs::create_symlink("innocent.txt", dir_ / "chain.txt");
  fs::create_symlink("qelvo_ads_archive_20240101_120000.db-wal", dir_ / "data/wal.txt");
  fs::create_symlink("page.html", dir_ / "linked.html");
  fs::create_symlink("data", dir_ / "store");
  fs::create_symlink("..", dir_ / "data/images/up");
  fs::create_symlink(dir_ / "data/qelvo_ads.db", dir_ / "data/images/favicon.png");
  const auto hide = db::is_store_file_name;

  const http::FolderService base(dir_.path(), {.hidden = {.names = hide}});
  const FolderCase base_cases[] = {
      {"/innocent.txt", kMissing},
      {"/chain.txt", kMissing},
      {"/data/wal.txt", kMissing},
      {"/store/qelvo_ads.db", kMissing},
      {"/store/qelvo_ads.db-shm", kMissing},
      {"/linked.html", 200, "linked.html", "text/html"},
      {"/store/notes.txt", 200, "store/notes.txt", "text/plain"},
  };
  for (const auto& c : base_cases) check(base, c);

  const http::FolderService images(dir_ / "data/images",
                                   {.serve_index = true, .hidden = {.names = hide}});
  const FolderCase image_cases[] = {
      {"/up/qelvo_ads.db", kMissing},
      {"/up/qelvo_ads.db-wal", kMissing},
      {"/up/qelvo_ads.db-shm", kMissing},
      {"/up/qelvo_ads_archive_20240101_120000.db", kMissing},
      {"/favicon.png", kMissing},
      {"/up/notes.txt", 200, "data/images/up/notes.txt", "text/plain"},
  };
  for (const auto& c : image_cases) check(images, c);

  const http::FileService favicon(dir_ / "data/images/favicon.png", {.names = hide});
  EXPECT_EQ(favicon.serve(get("/favicon.png")).status, 404u);
  const http::FileService linked(dir_ / "linked.html", {.names = hide});
  EXPECT_EQ(linked.serve(get("/")).status, 200u);
}

// A symbolic link is judged by where it leads, too: a dot name on the way
// from the served folder to the file is never served, whether the link stays
// in the folder or leaves it.
TEST_F(StaticFiles, LinksToDotNamesAreMissing) {
  write(".git/config", "[core]");
  write(".env", "KEY=secret");
  write("docs/page.txt", "page");
  write("docs/.draft/page.txt", "draft");
  fs::create_symlink(".env", dir_ / "lnk_env.txt");
  fs::create_symlink(".git", dir_ / "lnk_gitdir");
  fs::create_symlink(".git/config", dir_ / "lnk_config");
  fs::create_symlink("../.git", dir_ / "docs/up_git");
  fs::create_symlink(".draft", dir_ / "docs/draft");
  fs::create_symlink("docs", dir_ / "linked_docs");
  fs::create_symlink(dir_ / ".git", dir_ / "data/images/img_dot");
  fs::create_symlink("../../.env", dir_ / "data/images/env.txt");
  fs::create_symlink("../../docs", dir_ / "data/images/img_docs");

  const http::FolderService base(dir_.path(), {.hidden = {.names = db::is_store_file_name}});
  const FolderCase base_cases[] = {
      {"/lnk_env.txt", kMissing},
      {"/lnk_gitdir/config", kMissing},
      {"/lnk_config", kMissing},
      {"/docs/up_git/config", kMissing},
      {"/docs/draft/page.txt", kMissing},
      {"/linked_docs/draft/page.txt", kMissing},
      {"/data/images/img_dot/config", kMissing},
      {"/docs/page.txt", 200, "docs/page.txt", "text/plain"},
      {"/linked_docs/page.txt", 200, "linked_docs/page.txt", "text/plain"},
  };
  for (const auto& c : base_cases) check(base, c);

  const http::FolderService images(dir_ / "data/images", {.serve_index = true});
  const FolderCase image_cases[] = {
      {"/img_dot/config", kMissing},
      {"/img_dot", kMissing},  // no redirect into it either
      {"/img_dot/", kMissing},
      {"/env.txt", kMissing},
      {"/img_docs/draft/page.txt", kMissing},
      {"/img_docs/page.txt", 200, "data/images/img_docs/page.txt", "text/plain"},
  };
  for (const auto& c : image_cases) check(images, c);

  const http::FileService env(dir_ / "lnk_env.txt");
  EXPECT_EQ(env.serve(get("/")).status, 404u);
}

// The dot rule starts at the served folder: a folder that itself lies under
// a dot folder, as per-user data does, is served, and so are links between
// its neighbours there.
TEST_F(StaticFiles, ServedFolderUnderADotFolder) {
  write(".local/share/app/page.txt", "page");
  write(".local/share/app/sub/.hidden", "hidden");
  write(".local/share/other/x.txt", "neighbour");
  write(".config/secret.txt", "secret");
  fs::create_symlink("../other", dir_ / ".local/share/app/other");
  fs::create_symlink("../../../.config", dir_ / ".local/share/app/config");
  fs::create_symlink("sub/.hidden", dir_ / ".local/share/app/hidden.txt");
  const http::FolderService app(dir_ / ".local/share/app", {.serve_index = true});
  const FolderCase cases[] = {
      {"/page.txt", 200, ".local/share/app/page.txt", "text/plain"},
      {"/other/x.txt", 200, ".local/share/app/other/x.txt", "text/plain"},
      {"/config/secret.txt", kMissing},
      {"/hidden.txt", kMissing},
  };
  for (const auto& c : cases) check(app, c);
}

// Whatever name a file goes by, the first bytes of a database, a rollback
// journal or a write-ahead log keep it from being served.
TEST_F(StaticFiles, StoreFormatsAreMissingUnderAnyName) {
  {
    auto conn = db::Connection::open((dir_ / "data/images/photo.png").string()).value();
    ASSERT_TRUE(conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  }
  write("data/images/wal.bin", std::string("\x37\x7f\x06\x82\0\x2d\xe2\x18", 8) + "frames");
  write("data/images/journal.bin", std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8));
  write("data/images/quote.txt", "SQLite format 3 is the header");
  write("data/images/short.bin", "SQLite");
  write("data/images/empty.txt", "");
  const http::FolderService images(
      dir_ / "data/images",
      {.serve_index = true,
       .hidden = {.names = db::is_store_file_name, .contents = db::is_store_file_header}});
  const FolderCase cases[] = {
      {"/photo.png", kMissing},
      {"/wal.bin", kMissing},
      {"/journal.bin", kMissing},
      {"/quote.txt", 200, "data/images/quote.txt", "text/plain"},
      {"/short.bin", 200, "data/images/short.bin", "application/octet-stream"},
      {"/empty.txt", 200, "data/images/empty.txt", "text/plain"},
      {"/a.png", 200, "data/images/a.png", "image/png"},
  };
  for (const auto& c : cases) check(images, c);
  const http::FileService photo(dir_ / "data/images/photo.png",
                                {.contents = db::is_store_file_header});
  EXPECT_EQ(photo.serve(get("/favicon.png")).status, 404u);
}

// The content rule's verdict holds for one version of a file only: a file
// rewritten in place, with the same inode and size, is judged again, either
// way. A second name for a file the rule hides is hidden too.
TEST_F(StaticFiles, ContentRuleJudgesAFileAgainOnceItChanges) {
  const std::string header("SQLite format 3\0", db::kStoreHeaderSize);
  const std::string plain(db::kStoreHeaderSize, 'p');
  write("data/images/becomes_store.bin", plain + "tail");
  write("data/images/was_store.bin", header + "tail");
  wait_until_settled("data/images/was_store.bin");
  const http::FolderService images(
      dir_ / "data/images",
      {.serve_index = true,
       .hidden = {.names = db::is_store_file_name, .contents = db::is_store_file_header}});
  const http::FileService becomes_store(dir_ / "data/images/becomes_store.bin",
                                        {.contents = db::is_store_file_header});
  check(images,
        {"/becomes_store.bin", 200, "data/images/becomes_store.bin", "application/octet-stream"});
  EXPECT_EQ(becomes_store.serve(get("/")).status, 200u);
  for (int time = 0; time < 2; ++time) check(images, {"/was_store.bin", kMissing});

  fs::create_hard_link(dir_ / "data/images/was_store.bin", dir_ / "data/images/alias.png");
  check(images, {"/alias.png", kMissing});

  overwrite("data/images/becomes_store.bin", header);
  overwrite("data/images/was_store.bin", plain);
  check(images, {"/becomes_store.bin", kMissing});
  EXPECT_EQ(becomes_store.serve(get("/")).status, 404u);
  check(images, {"/was_store.bin", 200, "data/images/was_store.bin", "application/octet-stream"});
}

// A name served as a plain file, then made a link, or moved under a folder
// made a link, is judged by where the links now lead, as any link is; and a
// name that becomes a second name of a file hidden by its identity is hidden.
TEST_F(StaticFiles, ANameThatBecomesALinkFollowsTheLinkRules) {
  write(".env", "KEY=secret");
  write(".git/page.html", "<html>git</html>");
  write("docs/page.html", "<html>docs</html>");
  write("swap.html", "<html>plain</html>");
  write("data/images/alias.png", "plain");
  struct stat store {};
  ASSERT_EQ(::stat((dir_ / "data/qelvo_ads.db").c_str(), &store), 0);
  const http::HiddenFiles hidden{.names = db::is_store_file_name,
                                 .files = [&](dev_t device, ino_t inode) {
                                   return device == store.st_dev && inode == store.st_ino;
                                 }};
  const http::FolderService base(dir_.path(), {.hidden = hidden});
  const http::FileService swap_file(dir_ / "swap.html", hidden);
  check(base, {"/swap.html", 200, "swap.html", "text/html"});
  EXPECT_EQ(swap_file.serve(get("/")).status, 200u);
  check(base, {"/docs/page.html", 200, "docs/page.html", "text/html"});
  check(base, {"/data/images/alias.png", 200, "data/images/alias.png", "image/png"});

  for (const char* target : {".env", "data/qelvo_ads.db", ".git/page.html"}) {
    SCOPED_TRACE(target);
    fs::remove(dir_ / "swap.html");
    fs::create_symlink(target, dir_ / "swap.html");
    check(base, {"/swap.html", kMissing});
    EXPECT_EQ(swap_file.serve(get("/")).status, 404u);
  }
  fs::remove(dir_ / "swap.html");
  fs::create_symlink("docs/page.html", dir_ / "swap.html");
  check(base, {"/swap.html", 200, "swap.html", "text/html"});

  fs::rename(dir_ / "docs", dir_ / "docs_moved");
  fs::create_symlink(".git", dir_ / "docs");
  check(base, {"/docs/page.html", kMissing});

  fs::remove(dir_ / "data/images/alias.png");
  fs::create_hard_link(dir_ / "data/qelvo_ads.db", dir_ / "data/images/alias.png");
  check(base, {"/data/images/alias.png", kMissing});
}

// A file where the served folder should be is no folder to serve from.
TEST_F(StaticFiles, RootThatIsNoFolderServesNothing) {
  const http::FolderService notes(dir_ / "data/notes.txt", {.serve_index = true});
  const http::FolderService missing(dir_ / "data/absent", {.serve_index = true});
  for (const auto* service : {&notes, &missing}) {
    for (const FolderCase& c : {FolderCase{"", kMissing}, FolderCase{"/", kMissing},
                                FolderCase{"/a.png", kMissing}, FolderCase{"/.", kMissing}}) {
      check(*service, c);
    }
  }
}

// The request path loses its one leading slash and is percent-decoded: a
// '%' without two hex digits after it stands for itself, and what is left
// must be UTF-8 and must not begin at the root.
TEST_F(StaticFiles, PathSpellings) {
  write("etc/hostname", "host");
  write("50%off.txt", "half");
  write("100%.txt", "all");
  write("50%", "end");
  write("a%2", "short");
  write("%zz", "letters");
  write("\u00E9t\u00E9.txt", "summer");
  const http::FolderService base(dir_.path(), {.hidden = {.names = db::is_store_file_name}});
  const FolderCase cases[] = {
      {"/etc/hostname", 200, "etc/hostname", "application/octet-stream"},
      {"//etc/hostname", kMissing},
      {"/%2Fetc/hostname", kMissing},
      {"///etc/hostname", kMissing},
      {"/etc//hostname", 200, "etc/hostname", "application/octet-stream"},
      {"/50%off.txt", 200, "50%off.txt", "text/plain"},
      {"/100%25.txt", 200, "100%.txt", "text/plain"},
      {"/50%", 200, "50%", "application/octet-stream"},
      {"/a%2", 200, "a%2", "application/octet-stream"},
      {"/%zz", 200, "%zz", "application/octet-stream"},
      {"/%C3%A9t%c3%a9.txt", 200, "\u00E9t\u00E9.txt", "text/plain"},
      {"/%C3.txt", kMissing},  // not UTF-8
      {"/%2e%2e/x", kMissing},
  };
  for (const auto& c : cases) check(base, c);
}

TEST_F(StaticFiles, OnlyGetAndHeadReachAFile) {
  const http::FolderService images(dir_ / "data/images", {.serve_index = true});
  const http::FolderService base(dir_.path(), {.hidden = {.names = db::is_store_file_name}});
  const http::FileService page(dir_ / "page.html");
  for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "get"}) {
    SCOPED_TRACE(method);
    for (const auto& answer :
         {images.serve(get("/images/a.png", method), "/a.png"),
          base.serve(get("/api/nothing", method), "/api/nothing"),
          std::optional<http::Response>(page.serve(get("/favicon.png", method)))}) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 405u);
      EXPECT_EQ(*answer->headers.find("Allow"), "GET,HEAD");
      EXPECT_EQ(answer->body_size(), 0u);
    }
  }
  const auto head = images.serve(get("/images/a.png", "HEAD"), "/a.png");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->body_size(), 100u);
}

TEST_F(StaticFiles, FileServiceServesItsFileWhateverThePath) {
  write("favicon.png", std::string(40, 'i'));
  write("favicon.ico", std::string(30, 'i'));
  fs::create_directories(dir_ / "folder.html");
  const struct {
    std::string_view file;
    unsigned status;
    std::string_view content_type;
  } cases[] = {
      {"favicon.png", 200, "image/png"}, {"favicon.ico", 200, "image/x-icon"},
      {"page.html", 200, "text/html"},   {"dashboard.html", 404, {}},
      {"folder.html", 404, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file));
    const http::FileService service(dir_ / c.file);
    const http::Response answer = service.serve(get("/any/path?q=1"));
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(answer.body_size(), 0u);
      continue;
    }
    EXPECT_EQ(*answer.headers.find("Content-Type"), c.content_type);
    EXPECT_EQ(answer.body_size(), fs::file_size(dir_ / c.file));
  }
}

// Root reads every file, so as root this test runs again in a child process
// of this binary as the unprivileged user nobody; the child's report must show
// the test itself passed (a filter that matched nothing would pass too).
::testing::AssertionResult current_test_passes_as_nobody(const fs::path& log) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const char* argv[] = {"setpriv",        "--reuid=nobody", "--regid=nogroup",
                        "--clear-groups", self.c_str(),     filter.c_str(),
                        nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return ::testing::AssertionFailure() << "setpriv: " << std::strerror(spawned);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(log);
  const std::string report{std::istreambuf_iterator<char>(in), {}};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
      report.find("[  PASSED  ] 1 test.") != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "as nobody:\n" << report;
}

TEST_F(StaticFiles, UnreadableFileCountsAsMissing) {
  if (::geteuid() == 0) {
    EXPECT_TRUE(current_test_passes_as_nobody(dir_ / "as-nobody.log"));
    return;
  }
  fs::permissions(dir_ / "data/notes.txt", fs::perms::none);
  const http::FolderService base(dir_.path(), {.hidden = {.names = db::is_store_file_name}});
  EXPECT_FALSE(base.serve(get("/data/notes.txt"), "/data/notes.txt").has_value());
  const http::FileService notes(dir_ / "data/notes.txt");
  EXPECT_EQ(notes.serve(get("/")).status, 404u);
}

// A link that leads back to itself names no file: a missing file, which
// the caller's fallback answers, whether the loop is the last name or a
// folder on the way.
TEST_F(StaticFiles, LinkLoopCountsAsMissing) {
  fs::create_symlink("loop", dir_ / "loop");  // open() fails with ELOOP
  const http::FolderService base(dir_.path(), {.hidden = {.names = db::is_store_file_name}});
  EXPECT_FALSE(base.serve(get("/loop"), "/loop").has_value());
  EXPECT_FALSE(base.serve(get("/loop/a.txt"), "/loop/a.txt").has_value());
  EXPECT_EQ(http::FileService(dir_ / "loop").serve(get("/")).status, 404u);
}

// The file's time has a fraction of a second that the header dates cannot
// carry; the comparisons must drop it.
TEST_F(StaticFiles, RealFileHonoursDatesAndRanges) {
  constexpr std::int64_t kSeconds = 1704110400;  // Mon, 01 Jan 2024 12:00:00 GMT
  const fs::path file = dir_ / "data/images/a.png";
  const timespec times[2] = {{kSeconds, 500'000'000}, {kSeconds, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const http::FolderService images(dir_ / "data/images", {.serve_index = true});
  const std::string at = http::format_http_date(kSeconds);
  const std::string before = http::format_http_date(kSeconds - 1);

  const struct {
    std::string_view header;
    std::string date;
    unsigned status;
  } cases[] = {
      {"If-Modified-Since", at, 304},
      {"If-Modified-Since", before, 200},  // the file is newer
      {"If-Unmodified-Since", at, 200},
      {"If-Unmodified-Since", before, 412},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.date);
    auto request = get("/images/a.png");
    request.headers.add(std::string(c.header), c.date);
    const auto answer = images.serve(request, "/a.png");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
  }

  auto request = get("/images/a.png");
  request.headers.add("Range", "bytes=0-3");
  const auto answer = images.serve(request, "/a.png");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 206u);
  EXPECT_EQ(*answer->headers.find("Content-Range"), "bytes 0-3/100");
  EXPECT_EQ(*answer->headers.find("Last-Modified"), at);
  const auto& body = std::get<http::FileBody>(answer->body);
  EXPECT_EQ(body.path, file);
  EXPECT_EQ(body.length, 4u);
}

}  // namespace
