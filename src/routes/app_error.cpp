#include "routes/app_error.hpp"

#include "json/writer.hpp"

namespace routes {

http::Response AppError::response() const {
  std::string body;
  json::Writer(body).begin_object().member("error", text_).end_object();
  return http::Response::json(kind_ == Kind::Pool ? 503 : 500, std::move(body));
}

}  // namespace routes
