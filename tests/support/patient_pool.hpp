#pragma once
// Set-up steps on a pool that wait however slow the machine is. A test's short
// pool wait is for the step it checks; opening the pool and the first loans
// may take longer than that on a loaded or sanitized machine, so these try
// again until a minute has passed.

#include <memory>

#include "db/pool.hpp"

namespace testing_support {

db::PoolResult<std::unique_ptr<db::DbPool>> open_pool_patiently(const db::PoolOptions& options);

db::PoolResult<db::DbConnection> borrow_patiently(db::DbPool& pool);

}  // namespace testing_support
