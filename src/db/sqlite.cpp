/*
 * Wraps each SQLite handle in an owner that closes or finalizes it, and turns every engine result
 * code into a DbResult holding the code and a message. Statements are compiled on a Connection,
 * and each keeps that connection's raw handle so that it can read the message of a failed step. A
 * failed bind is held on the Statement and reported by the next step or run. Transaction pairs
 * BEGIN with a ROLLBACK from its destructor unless commit succeeded.
 */
#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace db {

// Found by boost::system::result when value() is taken from a result that holds an error: the text
// becomes a std::runtime_error, and the code is dropped.
void throw_exception_from_error(const DbError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}
void throw_exception_from_error(const PoolError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

void SqliteCloser::operator()(sqlite3* db) const noexcept {
  sqlite3_close_v2(db);
}
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const noexcept {
  sqlite3_finalize(stmt);
}

const char* kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Integer:
      return "Integer";
    case ValueKind::Real:
      return "Real";
    case ValueKind::Text:
      return "Text";
    case ValueKind::Blob:
      return "Blob";
    case ValueKind::Null:
      break;
  }
  return "Null";
}

namespace {
// Prefers the connection's own message, which is more specific than the generic text for the code.
// With no connection, or no message, the generic text of rc is used.
DbError error_of(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return DbError{rc, msg ? msg : sqlite3_errstr(rc)};
}
}  // namespace

DbResult<Connection> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is owned before rc is checked because the engine can hand back a connection even
  // when opening fails. That connection is then closed as conn goes out of scope, after error_of
  // has read its message.
  Connection conn(raw);
  if (rc != SQLITE_OK) return error_of(raw, rc);
  sqlite3_extended_result_codes(raw, 0);
  return conn;
}

void Connection::set_busy_timeout(std::chrono::milliseconds wait) {
  sqlite3_busy_timeout(db_.get(), static_cast<int>(wait.count()));
}

DbResult<void> Connection::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  DbError err{rc, msg ? msg : sqlite3_errstr(rc)};
  sqlite3_free(msg);
  return err;
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_.get());
}

DbError Connection::last_error() const {
  return error_of(db_.get(), sqlite3_errcode(db_.get()));
}

DbResult<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return error_of(conn.handle(), rc);
  return Statement(conn.handle(), raw);
}

DbResult<bool> Statement::step() {
  // A failed bind since the last reset stops the step before the engine runs. The generic text of
  // the kept code is used, since the connection's message may have changed since that bind.
  if (bind_failure_ != SQLITE_OK) return DbError{bind_failure_, sqlite3_errstr(bind_failure_)};
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return DbResult<bool>(boost::system::in_place_value, true);
  if (rc == SQLITE_DONE) return DbResult<bool>(boost::system::in_place_value, false);
  return error_of(db_, rc);
}

DbResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  // sqlite3_clear_bindings sets every parameter back to NULL, so a parameter that is not bound
  // again after a reset is NULL, not its previous value.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bind_failure_ = SQLITE_OK;
}

void Statement::bind_null(int index) {
  keep_bind_failure(sqlite3_bind_null(stmt_.get(), index));
}
void Statement::bind(int index, std::int64_t value) {
  keep_bind_failure(sqlite3_bind_int64(stmt_.get(), index, value));
}
void Statement::bind(int index, double value) {
  keep_bind_failure(sqlite3_bind_double(stmt_.get(), index, value));
}
void Statement::bind(int index, std::string_view text) {
  keep_bind_failure(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_STATIC,
                                        SQLITE_UTF8));
}
void Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) {
    bind(index, std::string_view(*text));
  } else {
    bind_null(index);
  }
}
void Statement::bind(int index, const std::optional<std::int32_t>& value) {
  if (value) {
    bind(index, std::int64_t{*value});
  } else {
    bind_null(index);
  }
}

void Statement::keep_bind_failure(int rc) {
  // Only the first failure is kept, and a later successful bind does not clear it, so one bad
  // index fails the whole step.
  if (rc != SQLITE_OK && bind_failure_ == SQLITE_OK) bind_failure_ = rc;
}

DbResult<int> Statement::parameter_index(std::string_view name) const {
  // The engine wants a zero-terminated name, which a string_view need not be. An index of 0 from
  // the engine means the statement has no parameter of that name.
  const std::string terminated(name);
  const int index = sqlite3_bind_parameter_index(stmt_.get(), terminated.c_str());
  if (index == 0) return DbError{SQLITE_RANGE, "no parameter named " + terminated};
  return index;
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_.get());
}

int Statement::column_index(std::string_view name) const {
  const int n = column_count();
  for (int i = 0; i < n; ++i) {
    if (column_name(i) == name) return i;
  }
  return -1;
}

std::string_view Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_.get(), col);
  return name ? std::string_view(name) : std::string_view();
}

ValueKind Statement::kind(int col) const {
  return static_cast<ValueKind>(sqlite3_column_type(stmt_.get(), col));
}

std::int64_t Statement::integer(int col) const {
  return sqlite3_column_int64(stmt_.get(), col);
}
double Statement::real(int col) const {
  return sqlite3_column_double(stmt_.get(), col);
}

std::string_view Statement::text(int col) const {
  // The text is fetched before its byte count, so the count is that of the text form. A NULL value
  // gives a null pointer and so an empty view, the same as an empty text.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  const int size = sqlite3_column_bytes(stmt_.get(), col);
  return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

DbResult<Transaction> Transaction::begin(Connection& conn, Mode mode) {
  // IMMEDIATE takes the write lock at BEGIN, so a busy database fails here rather than at a later
  // write.
  auto begun = conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return begun.error();
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(other.conn_) {
  other.conn_ = nullptr;
}

Transaction::~Transaction() {
  // A moved-from or committed transaction has a null connection and does nothing here. A failing
  // ROLLBACK is ignored, since a destructor cannot report it.
  if (conn_) (void)conn_->exec("ROLLBACK");
}

DbResult<void> Transaction::commit() {
  auto done = conn_->exec("COMMIT");
  // The connection is cleared only on success, so a failed COMMIT is still rolled back by the
  // destructor.
  if (done) conn_ = nullptr;
  return done;
}

}  // namespace db
