#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

class Statement : public testing::Test {
 protected:
  testing_support::TempDir dir_;
  db::Connection conn_ = testing_support::open_store(dir_);
};

TEST_F(Statement, BindsReportAParameterTheStatementLacks) {
  auto stmt = db::Statement::prepare(conn_, "SELECT :a").value();
  EXPECT_TRUE(stmt.bind(1, std::int64_t{1}));
  const auto out_of_range = stmt.bind(2, std::int64_t{1});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().text, "column index out of range");
  EXPECT_FALSE(stmt.bind_null(0));

  EXPECT_EQ(stmt.parameter_index(":a").value(), 1);
  const auto missing = stmt.parameter_index(":b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "no parameter named :b");
}

TEST_F(Statement, BindAllFillsTheParametersInOrder) {
  auto stmt = db::Statement::prepare(conn_, "SELECT ?1 || '/' || ?2 || '/' || quote(?3)").value();
  ASSERT_TRUE(stmt.bind_all(std::int64_t{7}, std::string("x"), std::optional<std::string>()));
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.text(0), "7/x/NULL");

  stmt.reset();
  const auto too_many = stmt.bind_all(1.5, true, std::int32_t{3}, std::int32_t{4});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().text, "column index out of range");
}

}  // namespace
