/*
 * Builds the service's HTTP router. Each API route in the table is registered with a handler that
 * holds the shared AppState, and then two media folders, the two favicons and a catch-all are
 * added; the catch-all serves the base folder or the dashboard. Every file service gets the same
 * HiddenFiles filter. It checks a file's name, its device and inode against the data directory,
 * and its leading bytes, so no file service hands out a store file. build_router takes any table,
 * and its default is the one api_router builds once.
 */
#include "routes/router.hpp"

#include <filesystem>

#include "db/store_files.hpp"
#include "http/static_files.hpp"
#include "models/cloud_messages_json.hpp"
#include "models/settings_messages_json.hpp"
#include "routes/handlers.hpp"
#include "routes/query_records.hpp"

namespace routes {

namespace {

// The scanner's routes: the scanner may run as a script in any page, so
// every page may call them.
constexpr auto kScanner = http::Origins::Any;

}  // namespace

// The table is a function-local static, built once on the first call (thread-safe since C++11) and
// then shared by reference. Entries marked kScanner admit any origin; the rest keep ApiRoute's
// default of Own.
const std::vector<ApiRoute>& api_router() {
  static const std::vector<ApiRoute> table = {
      {"GET", "/api/ads", list_route<FromQuery>(get_ads)},
      {"GET", "/api/stats", store_route(get_stats)},
      {"GET", "/api/health", inline_route(health), kScanner},
      {"GET", "/api/new", list_route<FromQuery>(get_new_ads)},
      {"GET", "/api/scan-log", store_route(get_scan_log)},
      {"GET", "/api/ad", blocking_route<FromQuery>(get_ad_detail)},
      {"GET", "/api/export", list_route(export_csv)},
      {"GET", "/api/scan-trigger", inline_route(scan_trigger), kScanner},
      {"GET", "/api/scan-stop", inline_route(scan_stop), kScanner},
      {"GET", "/api/scan-feed", inline_route(scan_feed), kScanner},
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
      {"POST", "/api/ingest", batch_route(ingest_batch), kScanner},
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

// Strips the prefix before the lookup, so "/images/a/b.png" under prefix "/images" asks the folder
// for "/a/b.png"; when the service finds nothing, the answer is an empty 404.
void mount_folder(http::Router& router, const std::string& prefix, const std::string& folder,
                  const http::HiddenFiles& hidden) {
  auto service = std::make_shared<http::FolderService>(
      folder, http::FolderOptions{.serve_index = true, .hidden = hidden});
  router.mount(prefix, [service, prefix](http::Request& request) -> http::Reply {
    auto served = service->serve(request, request.path().substr(prefix.size()));
    return served ? std::move(*served) : http::Response::empty(404);
  });
}

}  // namespace

http::Router build_router(const std::shared_ptr<AppState>& state, const Folders& folders,
                          const std::vector<ApiRoute>& table) {
  http::Router router;
  for (const auto& [method, path, route, origins] : table) {
    // Each handler captures its own copy of the state pointer, which keeps AppState alive for as
    // long as the router keeps that handler.
    router.route(
        method, std::string(path), route.input,
        [state, call = route.call](http::Request& request) { return call(state, request); },
        origins);
  }
  // No file service ever serves, or even opens for reading, the store's files;
  // nor does it serve what a store file holds under any other name (a copy,
  // or a hard link to a database that a reset has retired).
  static_assert(http::kLeadingBytes >= db::kStoreHeaderSize);
  // The static_assert makes kLeadingBytes at least a store header's size, so the header check can
  // see a whole header. The three checks cover the file's name, its device and inode compared with
  // the store files in data_dir, and its leading bytes.
  const http::HiddenFiles hidden{db::is_store_file_name,
                                 [data_dir = state->data_dir](dev_t device, ino_t inode) {
                                   return db::is_store_file(data_dir, device, inode);
                                 },
                                 db::is_store_file_header};
  mount_folder(router, "/screenshots", folders.screenshots_dir, hidden);
  mount_folder(router, "/images", folders.images_dir, hidden);

  const std::filesystem::path base(folders.base_dir);
  // Registers "/favicon.png" and "/favicon.ico" as exact paths, each mapped to the file of that
  // name in the base folder.
  for (const char* name : {"favicon.png", "favicon.ico"}) {
    auto favicon = std::make_shared<http::FileService>(base / name, hidden);
    router.exact(std::string("/") + name, [favicon](http::Request& request) -> http::Reply {
      return favicon->serve(request);
    });
  }

  auto files = std::make_shared<http::FolderService>(
      base, http::FolderOptions{.serve_index = false, .hidden = hidden});
  auto dashboard = std::make_shared<http::FileService>(base / "dashboard.html", hidden);
  // The dashboard is served from the service's own origin and needs no CORS
  // header; without one, no other page can read the user's files.
  router.fallback([files, dashboard](http::Request& request) -> http::Reply {
    // Unlike the media mounts, the full request path is looked up, since the fallback has no
    // prefix to strip.
    auto served = files->serve(request, request.path());
    // Any path the base folder does not serve, such as "/settings", gets dashboard.html instead of
    // a 404.
    http::Response answer = served ? std::move(*served) : dashboard->serve(request);
    answer.cross_origin = false;
    return answer;
  });
  return router;
}

}  // namespace routes
