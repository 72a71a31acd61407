#pragma once
// Error values of the store. Store calls return them unchanged; route
// handlers wrap them in AppError.

#include <string>
#include <utility>

#include <boost/system/result.hpp>

namespace db {

// An engine failure (result code and message) or a failure to read a value
// out of a row (code 0). `text` is what clients see.
// Not an aggregate on purpose: results of numbers and flags must not be
// constructible as errors.
struct DbError {
  DbError() = default;
  DbError(int c, std::string t) : code(c), text(std::move(t)) {}
  int code = 0;
  std::string text;
};

// The failure to borrow a connection within the pool's wait.
struct PoolError {
  PoolError() = default;
  explicit PoolError(std::string t) : text(std::move(t)) {}
  std::string text;
};

template <class T>
using DbResult = boost::system::result<T, DbError>;

template <class T>
using PoolResult = boost::system::result<T, PoolError>;

[[noreturn]] void throw_exception_from_error(const DbError& e, const boost::source_location& loc);
[[noreturn]] void throw_exception_from_error(const PoolError& e, const boost::source_location& loc);

}  // namespace db
