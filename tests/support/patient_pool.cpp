/*
 * Repeats opening a pool or borrowing a connection until a step succeeds or a minute of
 * steady-clock time has passed, and returns the last result either way.
 */
#include "support/patient_pool.hpp"

#include <chrono>

namespace testing_support {
namespace {

constexpr auto kPatience = std::chrono::minutes(1);

template <class Step>
auto retry_for_a_minute(Step step) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // The first attempt always runs, and failed attempts are retried at once with no pause between
  // them.
  auto result = step();
  while (!result && std::chrono::steady_clock::now() < give_up) result = step();
  return result;
}

}  // namespace

db::PoolResult<std::unique_ptr<db::DbPool>> open_pool_patiently(const db::PoolOptions& options) {
  return retry_for_a_minute([&] { return db::DbPool::open(options); });
}

db::PoolResult<db::DbConnection> borrow_patiently(db::DbPool& pool) {
  return retry_for_a_minute([&] { return pool.get(); });
}

}  // namespace testing_support
