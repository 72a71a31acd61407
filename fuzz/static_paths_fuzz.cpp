// The file services fed with request targets, through the service's own
// router, against a small tree made once:
//
//   <base>/       dashboard.html favicon.png page.html 50%off.txt
//                 sub/inner.txt sub/index.html .env .git/config
//                 out.txt -> <outside>/linked.txt   (a link the operator made)
//                 shared -> <outside>/shared/        (a linked folder)
//                 store.txt -> data/qelvo_ads.db     (a link to the store)
//                 hard.txt                           (a hard link to the store)
//                 archive.bin                        (a hard link to the archive)
//                 copy.bin                           (a copy of the store)
//                 lnk_env.txt -> .env  lnk_git -> .git  (links to dot names)
//   <base>/data/  qelvo_ads.db and its side files (a live store)
//                 qelvo_ads_archive_20240101_120000.db (an archive copy)
//                 images/pic.png images/.hidden.png images/up -> ..
//                 images/store.png -> ../qelvo_ads.db screenshots/shot.png
//                 images/archive.png                 (a hard link to the archive)
//                 images/img_dot -> <base>/.git
//   <outside>/    linked.txt shared/file.txt forbidden.txt
//
// The first byte picks the method; the input up to the first newline is the
// target, and what follows is a Range header. Checked: nothing crashes, no
// answer is a server error, and every file answered is one of the servable
// files, so never a store file, a dotfile or a file outside the tree that
// no link leads to; a range stays inside its file.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "db/pool.hpp"
#include "db/schema.hpp"
#include "fuzz_check.hpp"
#include "routes/router.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace fs = std::filesystem;

namespace {

using Identity = std::pair<dev_t, ino_t>;

Identity identity_of(const fs::path& path) {
  struct stat status {};
  fuzz::check(::stat(path.c_str(), &status) == 0, "cannot stat a file of the tree", path.native());
  return {status.st_dev, status.st_ino};
}

class Tree {
 public:
  Tree() {
    using testing_support::write_file;
    const fs::path data = base_ / "data";
    for (const char* file :
         {"dashboard.html", "favicon.png", "page.html", "50%off.txt", "sub/inner.txt",
          "sub/index.html", "data/images/pic.png", "data/screenshots/shot.png"}) {
      write_file(base_ / file, std::string("servable ") + file);
      servable_.insert(identity_of(base_ / file));
    }
    for (const char* file : {"linked.txt", "shared/file.txt"}) {
      write_file(outside_ / file, std::string("linked ") + file);
      servable_.insert(identity_of(outside_ / file));
    }
    write_file(outside_ / "forbidden.txt", "never served");
    write_file(base_ / ".env", "SECRET=1");
    write_file(base_ / ".git/config", "[core]");
    write_file(data / "images/.hidden.png", "dotfile");

    db::PoolOptions options;
    options.path = (data / db::kDatabaseFileName).string();
    auto pool = db::DbPool::open(options);
    fuzz::check(bool(pool), "cannot open the store");
    {
      auto conn = (*pool)->get();
      fuzz::check(conn && bool(db::run_migrations(**conn)), "cannot set up the store");
    }
    fs::create_symlink(outside_ / "linked.txt", base_ / "out.txt");
    fs::create_symlink(outside_ / "shared", base_ / "shared");
    fs::create_symlink("data/qelvo_ads.db", base_ / "store.txt");
    fs::create_hard_link(data / "qelvo_ads.db", base_ / "hard.txt");
    fs::create_symlink("..", data / "images/up");
    fs::create_symlink("../qelvo_ads.db", data / "images/store.png");
    const fs::path archive = data / "qelvo_ads_archive_20240101_120000.db";
    fs::copy_file(data / db::kDatabaseFileName, archive);
    fs::copy_file(data / db::kDatabaseFileName, base_ / "copy.bin");
    fs::create_hard_link(archive, base_ / "archive.bin");
    fs::create_hard_link(archive, data / "images/archive.png");
    fs::create_symlink(".env", base_ / "lnk_env.txt");
    fs::create_symlink(".git", base_ / "lnk_git");
    fs::create_symlink(base_ / ".git", data / "images/img_dot");

    auto state = std::make_shared<routes::AppState>(std::move(*pool), data.string(), cloud::Link{});
    router_ = routes::build_router(
        state, {(data / "screenshots").string(), (data / "images").string(), base_.path().string()},
        no_routes_);
  }

  const http::Router& router() const { return router_; }
  bool servable(const Identity& file) const { return servable_.contains(file); }

 private:
  testing_support::TempDir base_;
  testing_support::TempDir outside_;
  std::set<Identity> servable_;
  const std::vector<routes::ApiRoute> no_routes_{};
  http::Router router_;
};

void check_file(const Tree& tree, const http::FileBody& body, const std::string& target) {
  struct stat status {};
  fuzz::check(body.file && ::fstat(body.file->fd(), &status) == 0, "answered file not open",
              target);
  fuzz::check(tree.servable({status.st_dev, status.st_ino}), "answered a file never to be served",
              target + " -> " + body.path.native());
  fuzz::check(body.offset <= static_cast<std::uint64_t>(status.st_size) &&
                  body.length <= static_cast<std::uint64_t>(status.st_size) - body.offset,
              "answered region outside its file", target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  if (size == 0) return 0;
  constexpr const char* kMethods[] = {"GET", "HEAD", "POST"};
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto newline = input.find('\n');

  http::Request request;
  request.method = kMethods[data[0] % 3];
  request.target = std::string(input.substr(0, newline));
  if (!request.target.starts_with('/')) request.target.insert(0, "/");
  if (newline != std::string_view::npos) {
    request.headers.add("Range", std::string(input.substr(newline + 1)));
  }

  auto match = tree.router().match(request.method, request.path());
  http::Reply reply = match.handler ? (*match.handler)(request) : std::move(match.refusal);
  auto* answer = std::get_if<http::Response>(&reply);
  fuzz::check(answer != nullptr, "a file service handed work to the pool", request.target);
  fuzz::check(answer->status < 500, "a file service failed", request.target);
  if (const auto* file = std::get_if<http::FileBody>(&answer->body)) {
    check_file(tree, *file, request.target);
  }
  return 0;
}
