/*
 * Lets a test stop a SQL statement at a chosen point. While a HeldSqlFunction lives, an auto
 * extension gives every new SQLite connection a function hold_here(), whose first call blocks
 * inside the engine until release. Because the hook takes no user data, a file-level pointer names
 * the single active object. wait_until_held and release talk to the blocked call through one mutex
 * and condition variable.
 */
#include "support/held_sql_function.hpp"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

namespace {

// The engine's hook takes no user data.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
HeldSqlFunction* active = nullptr;

void hold_here(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int(context, active ? active->call() : 0);
}

int add_function(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_create_function(db, "hold_here", 0, SQLITE_UTF8, nullptr, hold_here, nullptr,
                                 nullptr);
}

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the engine's own hook type.
const auto kEntry = reinterpret_cast<void (*)()>(&add_function);

}  // namespace

HeldSqlFunction::HeldSqlFunction() {
  // One at a time, because active is a single pointer.
  if (active) throw std::logic_error("one HeldSqlFunction at a time");
  active = this;
  // An auto extension applies only to connections opened after this point.
  if (sqlite3_auto_extension(kEntry) != SQLITE_OK) throw std::runtime_error("auto extension");
}

HeldSqlFunction::~HeldSqlFunction() {
  // Releasing first lets a call still blocked in the engine return before the object and its mutex
  // go away.
  release();
  sqlite3_cancel_auto_extension(kEntry);
  active = nullptr;
}

bool HeldSqlFunction::wait_until_held(int seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return called_; });
}

void HeldSqlFunction::release() {
  const std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

int HeldSqlFunction::call() {
  std::unique_lock lock(mutex_);
  // Only the first call blocks and returns 1; later calls return 0 at once.
  if (called_) return 0;
  called_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
  return 1;
}

}  // namespace testing_support
