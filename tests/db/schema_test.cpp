#include "db/schema.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "db/row_to_ad.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

// One row of PRAGMA table_info.
struct Column {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  bool primary_key = false;
};

std::vector<Column> table_info(db::Connection& conn, const std::string& table) {
  auto stmt = db::Statement::prepare(conn, "PRAGMA table_info(" + table + ")").value();
  std::vector<Column> columns;
  while (stmt.step().value()) {
    Column c;
    c.name = stmt.text(1);
    c.type = stmt.text(2);
    c.not_null = stmt.integer(3) != 0;
    if (stmt.kind(4) != db::ValueKind::Null) c.default_value = stmt.text(4);
    c.primary_key = stmt.integer(5) != 0;
    columns.push_back(std::move(c));
  }
  return columns;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The declared type that a field's C++ type stands for. The two times are
// text in TIMESTAMP columns, whose numeric affinity keeps a time text as text.
template <class T>
std::string declared_type(std::string_view field) {
  using Value = typename std::conditional_t<IsOptional<T>::value, T, std::optional<T>>::value_type;
  if (field == "first_seen" || field == "last_seen") return "TIMESTAMP";
  if constexpr (std::is_same_v<Value, bool>) return "BOOLEAN";
  if constexpr (std::is_same_v<Value, double>) return "REAL";
  if constexpr (std::is_same_v<Value, std::string>) return "TEXT";
  return "INTEGER";
}

// The `ads` table that the migration creates is the one Ad describes: its
// columns in field order, each with the declared type of its field's kind.
// The fields that cannot be NULL (id, fingerprint) have columns that refuse
// NULL; a field that reads NULL as a default (flags, counts, times_seen,
// scores) has that default as its column default, so that a row inserted
// without the column reads the same as one holding NULL there.
TEST(Schema, AdsColumnsAreTheFieldsOfAd) {
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_store(dir);
  const std::vector<Column> columns = table_info(conn, "ads");
  ASSERT_EQ(columns.size(), db::kAdColumnCount);

  const models::Ad defaults;
  std::size_t i = 0;
  boost::mp11::mp_for_each<models::Members<models::Ad>>([&](auto d) {
    using Field = std::remove_cvref_t<decltype(defaults.*d.pointer)>;
    const Column& column = columns[i++];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(column.name, d.name);
    EXPECT_EQ(column.type, declared_type<Field>(d.name));
    if constexpr (std::is_same_v<Field, std::int64_t> || std::is_same_v<Field, std::string>) {
      EXPECT_TRUE(column.primary_key || column.not_null);  // the row mapping refuses NULL
    } else if constexpr (!IsOptional<Field>::value) {
      ASSERT_TRUE(column.default_value);
      EXPECT_EQ(std::stod(*column.default_value), static_cast<double>(defaults.*d.pointer));
    }
  });
}

}  // namespace
