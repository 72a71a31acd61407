#pragma once
// AppError: the one error type of the route handlers and its answers.

#include <string>

#include <boost/system/result.hpp>

#include "db/error.hpp"
#include "http/message.hpp"

namespace routes {

class AppError {
 public:
  AppError() : AppError(Kind::Internal, {}) {}
  static AppError Db(const db::DbError& e) { return AppError(Kind::Db, "DB error: " + e.text); }
  static AppError Pool(const db::PoolError& e) {
    return AppError(Kind::Pool, "Pool error: " + e.text);
  }
  static AppError Internal(std::string text) { return AppError(Kind::Internal, std::move(text)); }

  // 500 for Db and Internal, 503 for Pool; body {"error": text}.
  http::Response response() const;
  const std::string& text() const { return text_; }

 private:
  enum class Kind { Db, Pool, Internal };
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Lets Result<T>::value() throw.
[[noreturn]] void throw_exception_from_error(const AppError& error,
                                             const boost::source_location& location);

// A handler's value or its error.
template <class T>
using Result = boost::system::result<T, AppError>;

// What every handler returns: its answer, or the error that becomes one.
using Answer = Result<http::Response>;

}  // namespace routes
