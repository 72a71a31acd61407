#include "routes/router.hpp"

#include <filesystem>

#include "db/store_files.hpp"
#include "http/static_files.hpp"

namespace routes {

const std::vector<ApiRoute>& api_router() {
  using http::Input;
  static const std::vector<ApiRoute> table = {
      {"GET", "/api/health", Input::None, health},
      {"POST", "/api/ingest", Input::Json, ingest_batch},
      {"POST", "/api/score-all", Input::None, score_all},
      {"POST", "/api/update-ranks", Input::None, update_ranks},
      {"POST", "/api/shutdown", Input::None, shutdown},
  };
  return table;
}

namespace {

void mount_folder(http::Router& router, std::string prefix, const std::string& folder) {
  auto service = std::make_shared<http::FolderService>(
      folder,
      http::FolderOptions{.serve_index = true, .hidden_file_names = db::is_store_file_name});
  router.mount(prefix, [service, prefix](const http::Request& request) -> http::Reply {
    auto served = service->serve(request, request.path().substr(prefix.size()));
    return served ? std::move(*served) : http::Response::empty(404);
  });
}

}  // namespace

http::Router build_router(std::shared_ptr<AppState> state, const Folders& folders) {
  http::Router router;
  for (const auto& route : api_router()) {
    router.route(
        route.method, std::string(route.path), route.input,
        [state, fn = route.handler](const http::Request& request) { return fn(*state, request); });
  }
  mount_folder(router, "/screenshots", folders.screenshots_dir);
  mount_folder(router, "/images", folders.images_dir);

  const std::filesystem::path base(folders.base_dir);
  for (const char* name : {"favicon.png", "favicon.ico"}) {
    auto favicon = std::make_shared<http::FileService>(base / name, db::is_store_file_name);
    router.exact(std::string("/") + name, [favicon](const http::Request& request) -> http::Reply {
      return favicon->serve(request);
    });
  }

  auto files = std::make_shared<http::FolderService>(
      base, http::FolderOptions{.serve_index = false, .hidden_file_names = db::is_store_file_name});
  auto dashboard =
      std::make_shared<http::FileService>(base / "dashboard.html", db::is_store_file_name);
  router.fallback([files, dashboard](const http::Request& request) -> http::Reply {
    auto served = files->serve(request, request.path());
    return served ? std::move(*served) : dashboard->serve(request);
  });
  return router;
}

}  // namespace routes
