/*
 * Turns handler errors into JSON error answers, 503 for pool errors and 500 otherwise, and lets
 * Result::value() throw a runtime_error carrying the error's text.
 */
#include "routes/app_error.hpp"

#include <stdexcept>

#include "json/writer.hpp"

namespace routes {

http::Response AppError::response() const {
  std::string body;
  json::Writer(body).begin_object().member("error", text_).end_object();
  return http::Response::json(kind_ == Kind::Pool ? 503 : 500, std::move(body));
}

void throw_exception_from_error(const AppError& error, const boost::source_location&) {
  throw std::runtime_error(error.text());
}

}  // namespace routes
