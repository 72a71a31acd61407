#pragma once
// A thin RAII layer over the SQLite C API. Everything that touches sqlite3*
// directly lives in src/db; other code sees only these types.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept;
};

// Storage class of a column value, named as the engine names them.
enum class ValueKind { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };
const char* kind_name(ValueKind kind);

// One open database connection, used by one thread at a time.
class Connection {
 public:
  // Opens (creating when missing) the file for reading and writing, without
  // the engine's own per-connection mutex.
  static DbResult<Connection> open(const std::string& path);

  void set_busy_timeout(std::chrono::milliseconds wait);

  // Runs a batch of statements, stopping at the first failing one.
  DbResult<void> exec(const char* sql);

  sqlite3* handle() const { return db_.get(); }
  std::int64_t changes() const;
  DbError last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, SqliteCloser> db_;
};

// A prepared statement. Parameters are 1-based, columns 0-based.
class Statement {
 public:
  static DbResult<Statement> prepare(Connection& conn, std::string_view sql);

  // Steps once: true when a row is ready, false when done.
  DbResult<bool> step();
  // Steps until done, for statements that return no rows.
  DbResult<void> run();
  void reset();

  // A bind that fails (an index that is no parameter of the statement, a
  // text over the engine's limit) is kept: step() and run() then return its
  // error without running, until reset(). Texts are bound without a copy and
  // must outlive the next step.
  void bind_null(int index);
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const std::optional<std::string>& text);
  void bind(int index, const std::optional<std::int32_t>& value);
  void bind(int index, bool value) { bind(index, std::int64_t{value ? 1 : 0}); }
  void bind(int index, std::int32_t value) { bind(index, std::int64_t{value}); }

  // The index of the named parameter `name` (with its prefix, ":lp_url"), or
  // an error naming it when the statement has none.
  DbResult<int> parameter_index(std::string_view name) const;

  int column_count() const;
  // Index of the column of that name, or -1.
  int column_index(std::string_view name) const;
  std::string_view column_name(int col) const;
  ValueKind kind(int col) const;
  std::int64_t integer(int col) const;
  double real(int col) const;
  // The column's bytes as stored (no conversion for text values).
  std::string_view text(int col) const;

  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void keep_bind_failure(int rc);

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
  int bind_failure_ = 0;  // result code of the first failed bind since reset()
};

// BEGIN in the constructor (IMMEDIATE by default), ROLLBACK in the destructor
// unless commit() succeeded.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  static DbResult<Transaction> begin(Connection& conn, Mode mode = Mode::Immediate);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  DbResult<void> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace db
