#include "routes/router.hpp"

#include <filesystem>

#include "db/store_files.hpp"
#include "http/static_files.hpp"
#include "models/cloud_messages_json.hpp"
#include "models/ingest_json.hpp"
#include "models/settings_messages_json.hpp"
#include "routes/handlers.hpp"

namespace routes {

const std::vector<ApiRoute>& api_router() {
  static const std::vector<ApiRoute> table = {
      {"GET", "/api/health", inline_route(health)},
      {"GET", "/api/scan-trigger", inline_route(scan_trigger)},
      {"GET", "/api/scan-stop", inline_route(scan_stop)},
      {"GET", "/api/scan-feed", inline_route(scan_feed)},
      {"GET", "/api/settings/networks", store_route(get_networks)},
      {"POST", "/api/settings/networks", store_route<FromJson>(post_networks)},
      {"GET", "/api/settings/scan", store_route(get_scan_settings)},
      {"POST", "/api/settings/scan", store_route<FromJson>(post_scan_settings)},
      {"GET", "/api/settings/qelvo", store_route(get_qelvo_settings)},
      {"POST", "/api/settings/qelvo", blocking_route<FromJson>(post_qelvo_settings)},
      {"GET", "/api/settings/scoring", store_route(get_scoring_weights)},
      {"POST", "/api/settings/scoring", store_route<FromJson>(post_scoring_weights)},
      {"GET", "/api/settings/media-buyer-mode", store_route(get_media_buyer_mode)},
      {"POST", "/api/settings/media-buyer-mode", store_route<FromJson>(post_media_buyer_mode)},
      {"GET", "/api/settings/meta-keywords", store_route(get_meta_keywords)},
      {"POST", "/api/settings/meta-keywords", store_route<FromJson>(post_meta_keywords)},
      {"POST", "/api/ingest", store_route<FromJson>(ingest_batch)},
      {"POST", "/api/score-all", blocking_route(score_all)},
      {"POST", "/api/update-ranks", store_route(update_ranks)},
      {"POST", "/api/archive-reset", blocking_route(archive_reset)},
      {"POST", "/api/deploy-to-qelvo", blocking_route<FromJson>(deploy_to_qelvo)},
      {"POST", "/api/push-to-qelvo", store_route(push_to_qelvo)},
      {"POST", "/api/shutdown", inline_route(shutdown)},
  };
  return table;
}

namespace {

void mount_folder(http::Router& router, std::string prefix, const std::string& folder) {
  auto service = std::make_shared<http::FolderService>(
      folder,
      http::FolderOptions{.serve_index = true, .hidden_file_names = db::is_store_file_name});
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
    auto favicon = std::make_shared<http::FileService>(base / name, db::is_store_file_name);
    router.exact(std::string("/") + name, [favicon](http::Request& request) -> http::Reply {
      return favicon->serve(request);
    });
  }

  auto files = std::make_shared<http::FolderService>(
      base, http::FolderOptions{.serve_index = false, .hidden_file_names = db::is_store_file_name});
  auto dashboard =
      std::make_shared<http::FileService>(base / "dashboard.html", db::is_store_file_name);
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
