#pragma once
// Row mapping of table `ads`: one result row of a query that returns every
// column by name (SELECT * FROM ads ...) becomes a models::Ad. Columns are
// found by name, not by position. The fields, their columns and how each is
// read follow from Ad's description and the fields' types (row_to_ad.cpp).

#include <array>
#include <cstddef>

#include "db/error.hpp"
#include "models/ad.hpp"
#include "models/members.hpp"

namespace db {

class Statement;

// The columns of table `ads`, in table order: the names of Ad's fields.
inline constexpr auto kAdColumns = models::member_names<models::Members<models::Ad>>();
inline constexpr std::size_t kAdColumnCount = kAdColumns.size();

// Positions of the ad columns in one statement's result, looked up once per
// statement so that mapping thousands of rows searches no names. A column
// the result lacks is kept as missing and reported when its field is read,
// or, for a reader that selects only the columns it uses, left unread.
class AdColumns {
 public:
  enum class Absent { Fails, Unread };
  explicit AdColumns(const Statement& stmt, Absent absent = Absent::Fails);

  // The position that marks a column left unread.
  static constexpr int kUnread = -2;

 private:
  friend DbResult<void> row_into_ad(const Statement& row, const AdColumns& columns, models::Ad& ad);
  std::array<int, kAdColumnCount> index_;
};

// Maps the statement's current row. The first field that cannot be read
// fails the whole row with that field's error.
DbResult<models::Ad> row_to_ad(const Statement& row, const AdColumns& columns);
// The same into an existing Ad, every field set but those left unread, so
// that a reader of many rows reuses one Ad's storage. After an error `ad`
// holds a partial row.
DbResult<void> row_into_ad(const Statement& row, const AdColumns& columns, models::Ad& ad);
DbResult<models::Ad> row_to_ad(const Statement& row);

}  // namespace db
