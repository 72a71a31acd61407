#pragma once
// Reading single column values of the current row by position, with the
// store's error texts: a value of the wrong kind (NULL included where none
// is accepted) and text that is not valid UTF-8 fail with a DbError naming
// the column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"

namespace db {

class Statement;

// An integer.
DbResult<std::int64_t> integer_value(const Statement& row, int col);
// An integer, or `when_null` for NULL.
DbResult<std::int64_t> integer_value_or(const Statement& row, int col, std::int64_t when_null);
// A real, or an integer converted to a double.
DbResult<double> double_value(const Statement& row, int col);
// A text; absent for NULL.
DbResult<std::optional<std::string>> optional_text_value(const Statement& row, int col);
// A text, or `when_null` for NULL.
DbResult<std::string> text_value_or(const Statement& row, int col, std::string_view when_null);

}  // namespace db
