#pragma once
// AppError: the one error type of the route handlers and its answers.

#include <string>

#include "db/error.hpp"
#include "http/message.hpp"

namespace routes {

class AppError {
 public:
  static AppError Db(db::DbError e) { return AppError(Kind::Db, "DB error: " + e.text); }
  static AppError Pool(db::PoolError e) { return AppError(Kind::Pool, "Pool error: " + e.text); }
  static AppError Internal(std::string text) { return AppError(Kind::Internal, std::move(text)); }

  // 500 for Db and Internal, 503 for Pool; body {"error": text}.
  http::Response response() const;

 private:
  enum class Kind { Db, Pool, Internal };
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace routes
