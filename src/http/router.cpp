/*
 * Keeps routes in the order they were added and answers lookups in a fixed order: method routes
 * grouped by path, then mounted prefixes, then exact paths, then the fallback. route() builds each
 * path's Allow list and openness as routes arrive, which match() and origins() later read.
 */
#include "http/router.hpp"

#include <algorithm>

namespace http {

void Router::route(std::string_view method, std::string path, Input input, Handler handler,
                   Origins origins) {
  auto it =
      std::find_if(paths_.begin(), paths_.end(), [&](const auto& p) { return p.path == path; });
  if (it == paths_.end()) it = paths_.insert(paths_.end(), PathRoutes{std::move(path), {}, {}});
  if (!it->allow.empty()) it->allow += ',';
  // Calling route("GET") then route("POST") on one path gives "GET,HEAD,POST".
  it->allow += method == "GET" ? std::string("GET,HEAD") : std::string(method);
  // Once any route opens the path, a later Own route does not narrow it again.
  if (origins == Origins::Any) it->origins = Origins::Any;
  it->methods.push_back({std::string(method), input, std::move(handler)});
}

void Router::mount(std::string prefix, Handler handler) {
  mounts_.emplace_back(std::move(prefix), std::move(handler));
}

void Router::exact(std::string path, Handler handler) {
  exacts_.emplace_back(std::move(path), std::move(handler));
}

void Router::fallback(Handler handler) {
  fallback_ = std::move(handler);
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  for (const auto& p : paths_) {
    if (p.path != path) continue;
    for (const auto& m : p.methods) {
      // The first route added for the method wins.
      if (m.method == method || (method == "HEAD" && m.method == "GET")) {
        return {m.input, &m.handler, {}};
      }
    }
    Match refused;
    refused.refusal = Response::empty(405);
    refused.refusal.headers.add("Allow", p.allow);
    return refused;
  }
  for (const auto& [prefix, handler] : mounts_) {
    // For the prefix "/media", "/media" and "/media/a" match but "/mediax" does not.
    if (path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
      return {Input::None, &handler, {}};
    }
  }
  for (const auto& [exact, handler] : exacts_) {
    if (path == exact) return {Input::None, &handler, {}};
  }
  // Returned handler pointers point into the router's vectors, so adding routes may leave them
  // dangling.
  return {Input::None, &fallback_, {}};
}

Origins Router::origins(std::string_view path) const {
  for (const auto& p : paths_) {
    if (p.path == path) return p.origins;
  }
  // Mounted and exact paths are always Own.
  return Origins::Own;
}

}  // namespace http
