/*
 * Reads one column of the current row by position, checking the engine's value kind before reading
 * the value. The integer and text readers accept only their own kind, the real reader also widens
 * integers, and the `_or` and optional variants turn NULL into a given value or into absence.
 * Every rejected read is a DbError with code 0, which tells it apart from an engine failure.
 */
#include "db/column_values.hpp"

#include "base/utf8.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

// The text names the found kind, the index and the column name, so a client can tell which column
// of the query was wrong.
DbError wrong_kind(const Statement& row, int col) {
  return DbError{0, std::string("Invalid column type ") + kind_name(row.kind(col)) + " at index: " +
                        std::to_string(col) + ", name: " + std::string(row.column_name(col))};
}

// Only the row's bytes are checked here. A string is built only after they pass, so invalid text
// is never copied out.
DbResult<std::string> checked_text(const Statement& row, int col) {
  const std::string_view bytes = row.text(col);
  if (auto bad = base::check_utf8(bytes)) {
    return DbError{0, "Conversion error from type Text at index: " + std::to_string(col) + ", " +
                          base::describe(*bad)};
  }
  return std::string(bytes);
}

}  // namespace

DbResult<std::int64_t> integer_value(const Statement& row, int col) {
  if (row.kind(col) != ValueKind::Integer) return wrong_kind(row, col);
  return row.integer(col);
}

DbResult<std::int64_t> integer_value_or(const Statement& row, int col, std::int64_t when_null) {
  // NULL is caught before integer_value, which would reject it; a real or a text still fails as
  // the wrong kind.
  if (row.kind(col) == ValueKind::Null) return when_null;
  return integer_value(row, col);
}

DbResult<double> double_value(const Statement& row, int col) {
  switch (row.kind(col)) {
    case ValueKind::Real:
      return row.real(col);
    case ValueKind::Integer:
      // An integer past 2^53 loses precision in the conversion: 2^53 + 1 reads as 2^53.
      return static_cast<double>(row.integer(col));
    default:
      return wrong_kind(row, col);
  }
}

DbResult<std::optional<std::string>> optional_text_value(const Statement& row, int col) {
  switch (row.kind(col)) {
    case ValueKind::Null:
      // NULL gives an empty optional, which is distinct from an empty text.
      return std::optional<std::string>();
    case ValueKind::Text: {
      auto text = checked_text(row, col);
      if (!text) return text.error();
      return std::optional<std::string>(std::move(*text));
    }
    default:
      return wrong_kind(row, col);
  }
}

DbResult<std::string> text_value_or(const Statement& row, int col, std::string_view when_null) {
  switch (row.kind(col)) {
    case ValueKind::Null:
      return std::string(when_null);
    case ValueKind::Text:
      return checked_text(row, col);
    default:
      return wrong_kind(row, col);
  }
}

}  // namespace db
