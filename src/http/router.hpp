#pragma once
// Routing by exact, case-sensitive path: the API's method routes first, then
// mounted prefixes (media folders), exact-path services (favicons), and a
// fallback for everything else.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cors.hpp"
#include "http/message.hpp"

namespace http {

// What the server reads from the request before the handler runs.
enum class Input {
  None,  // the body is read and discarded
  Json,  // the body must be declared as JSON and fit the size limit
};

// May move from the request.
using Handler = std::function<Reply(Request&)>;

class Router {
 public:
  // A method route; a GET route also answers HEAD. A path is open to every
  // page when one of its routes is.
  void route(std::string_view method, std::string path, Input input, Handler handler,
             Origins origins = Origins::Own);
  // Every path equal to `prefix` or under `prefix/`.
  void mount(std::string prefix, Handler handler);
  // One exact path, every method.
  void exact(std::string path, Handler handler);
  void fallback(Handler handler);

  struct Match {
    Input input = Input::None;
    const Handler* handler = nullptr;  // null when `refusal` holds the answer
    Response refusal;
  };
  Match match(std::string_view method, std::string_view path) const;
  // Which pages may call the path; the file services are for the user's own.
  Origins origins(std::string_view path) const;

 private:
  struct MethodRoute {
    std::string method;
    Input input;
    Handler handler;
  };
  struct PathRoutes {
    std::string path;
    std::vector<MethodRoute> methods;
    std::string allow;  // e.g. "GET,HEAD,POST"
    Origins origins = Origins::Own;
  };
  std::vector<PathRoutes> paths_;
  std::vector<std::pair<std::string, Handler>> mounts_;
  std::vector<std::pair<std::string, Handler>> exacts_;
  Handler fallback_;
};

}  // namespace http
