#include "http/cors.hpp"

namespace http {

Response cors_preflight() {
  Response r = Response::empty(200);
  r.headers.add("Access-Control-Allow-Methods", "GET,POST,OPTIONS");
  r.headers.add("Access-Control-Allow-Headers", "content-type");
  return r;
}

void allow_any_origin(Response& response) {
  if (response.cross_origin) response.headers.set("Access-Control-Allow-Origin", "*");
}

}  // namespace http
