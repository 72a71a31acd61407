/*
 * Checks the compile-time SQL name scanners. sql_parameters collects each :name parameter once, in
 * order of first appearance, and skips quoted text, positional ? and ?N, and @ forms.
 * parameters_among checks that every named parameter is one of the given names or extras.
 * insert_columns lists an INSERT's column names with spaces trimmed.
 */
#include "db/sql_names.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

// Copies the names into a vector so gtest can compare and print them.
std::vector<std::string_view> listed(const db::SqlNames& names) {
  return {names.begin(), names.end()};
}

using Names = std::vector<std::string_view>;

TEST(SqlNames, ParametersOnceInOrderOfFirstAppearance) {
  constexpr auto names = db::sql_parameters(
      "UPDATE t SET a = :a_1, b = COALESCE(:b, b), c = ':quoted', \"d:e\" = 1 "
      "WHERE x = :a_1 AND y = ? AND z = ?2 AND w = @at");
  EXPECT_EQ(listed(names), (Names{"a_1", "b"}));
  constexpr std::string_view in_order[] = {"a_1", "b"};
  constexpr std::string_view reversed[] = {"b", "a_1"};
  static_assert(names.equals(in_order));
  static_assert(!names.equals(reversed));
  // equals also compares length, so a one-element prefix does not match.
  static_assert(!names.equals(std::span(in_order, 1)));
  EXPECT_TRUE(names.contains("b"));
  EXPECT_FALSE(names.contains("quoted"));
}

TEST(SqlNames, ParametersAmongNamesAndExtras) {
  constexpr std::string_view members[] = {"a", "b"};
  constexpr std::string_view extras[] = {"n"};
  static_assert(db::parameters_among("SELECT :a, :b", members));
  static_assert(db::parameters_among("SELECT :b, :n", members, extras));
  static_assert(!db::parameters_among("SELECT :a, :n", members));
  // Names match whole, so :ab is not taken as :a.
  static_assert(!db::parameters_among("SELECT :ab", members, extras));
}

TEST(SqlNames, InsertColumns) {
  constexpr auto columns = db::insert_columns("INSERT INTO t (a,  b , c_d) VALUES (:a, :b, :c)");
  EXPECT_EQ(listed(columns), (Names{"a", "b", "c_d"}));
}

}  // namespace
