#include "routes/router.hpp"

#include <filesystem>

#include "http/static_files.hpp"
#include "models/ingest_json.hpp"
#include "routes/handlers.hpp"
#include "routes/query_records.hpp"

namespace routes {

const std::vector<ApiRoute>& api_router() {
  static const std::vector<ApiRoute> table = {
      {"GET", "/api/ads", store_route<FromQuery>(get_ads)},
      {"GET", "/api/stats", store_route(get_stats)},
      {"GET", "/api/health", inline_route(health)},
      {"GET", "/api/new", store_route<FromQuery>(get_new_ads)},
      {"GET", "/api/scan-log", store_route(get_scan_log)},
      {"GET", "/api/ad", blocking_route<FromQuery>(get_ad_detail)},
      {"GET", "/api/export", store_route(export_csv)},
      {"POST", "/api/ingest", store_route<FromJson>(ingest_batch)},
      {"POST", "/api/score-all", blocking_route(score_all)},
      {"POST", "/api/update-ranks", store_route(update_ranks)},
      {"POST", "/api/shutdown", inline_route(shutdown)},
  };
  return table;
}

namespace {

void mount_folder(http::Router& router, std::string prefix, const std::string& folder) {
  auto service =
      std::make_shared<http::FolderService>(folder, http::FolderOptions{.serve_index = true});
  router.mount(prefix, [service, prefix](http::Request& request) -> http::Reply {
    auto served = service->serve(request, request.path().substr(prefix.size()));
    return served ? std::move(*served) : http::Response::empty(404);
  });
}

}  // namespace

http::Router build_router(std::shared_ptr<AppState> state, const Folders& folders,
                          const std::vector<ApiRoute>& table) {
  http::Router router;
  for (const auto& [method, path, route] : table) {
    router.route(
        method, std::string(path), route.input,
        [state, call = route.call](http::Request& request) { return call(state, request); });
  }
  mount_folder(router, "/screenshots", folders.screenshots_dir);
  mount_folder(router, "/images", folders.images_dir);

  const std::filesystem::path base(folders.base_dir);
  for (const char* name : {"favicon.png", "favicon.ico"}) {
    auto favicon = std::make_shared<http::FileService>(base / name);
    router.exact(std::string("/") + name, [favicon](http::Request& request) -> http::Reply {
      return favicon->serve(request);
    });
  }

  auto files = std::make_shared<http::FolderService>(
      base, http::FolderOptions{.serve_index = false, .protect_store_files = true});
  auto dashboard = std::make_shared<http::FileService>(base / "dashboard.html");
  // The dashboard is served from the service's own origin and needs no CORS
  // header; without one, no other page can read the user's files.
  router.fallback([files, dashboard](http::Request& request) -> http::Reply {
    auto served = files->serve(request, request.path());
    http::Response answer = served ? std::move(*served) : dashboard->serve(request);
    answer.cross_origin = false;
    return answer;
  });
  return router;
}

}  // namespace routes
