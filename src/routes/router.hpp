#pragma once
// The route table of the API and the assembly of the whole router: API
// routes, media folders, favicons and the dashboard fallback.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"
#include "routes/app_state.hpp"
#include "routes/route.hpp"

namespace routes {

struct ApiRoute {
  std::string_view method;
  std::string_view path;
  Route route;
  http::Origins origins = http::Origins::Own;
};

// The API routes in registration order.
const std::vector<ApiRoute>& api_router();

// Folders the file services serve from.
struct Folders {
  std::string screenshots_dir;
  std::string images_dir;
  std::string base_dir;
};

http::Router build_router(const std::shared_ptr<AppState>& state, const Folders& folders,
                          const std::vector<ApiRoute>& table = api_router());

}  // namespace routes
