/*
 * Checks the Statement wrapper. A failed bind is remembered and reported by the next step or run
 * until reset clears it. parameter_index maps a :name to its 1-based index or returns an error
 * naming the missing parameter.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

class Statement : public testing::Test {
 protected:
  testing_support::TempDir dir_;
  db::Connection conn_ = testing_support::open_store(dir_);
};

// A failed bind is not lost: the statement refuses to run until reset, with
// the engine's text for the failure.
TEST_F(Statement, FailedBindFailsTheNextStepUntilReset) {
  auto stmt = db::Statement::prepare(conn_, "SELECT ?1").value();
  // Index 2 is out of range for a statement with one parameter, and the valid bind that follows
  // does not clear the failure.
  stmt.bind(2, std::int64_t{1});
  stmt.bind(1, std::int64_t{7});
  auto row = stmt.step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().text, "column index out of range");
  EXPECT_FALSE(stmt.run());

  stmt.reset();
  stmt.bind(1, std::int64_t{7});
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.integer(0), 7);

  stmt.reset();
  // Parameter indexes start at 1, so index 0 also fails the next step.
  stmt.bind_null(0);
  EXPECT_FALSE(stmt.step());
}

TEST_F(Statement, ParameterIndexByName) {
  auto stmt = db::Statement::prepare(conn_, "SELECT :a, :b, :a").value();
  EXPECT_EQ(stmt.parameter_index(":a").value(), 1);
  EXPECT_EQ(stmt.parameter_index(":b").value(), 2);
  const auto missing = stmt.parameter_index(":c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "no parameter named :c");
}

}  // namespace
