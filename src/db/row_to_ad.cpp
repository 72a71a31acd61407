#include "db/row_to_ad.hpp"

#include <limits>
#include <string>

#include "base/utf8.hpp"
#include "db/sqlite.hpp"

namespace db {

namespace {

// Reads the fields of one row in declaration order. After the first failure
// the remaining reads do nothing, so the caller checks failed() once at the
// end and gets the first failing field's error.
class FieldReader {
 public:
  FieldReader(const Statement& row, const std::array<int, kAdColumnCount>& index)
      : row_(row), index_(index) {}

  // One read per field type; `name` is the field's column. A NULL gives a
  // field that is neither optional nor id or fingerprint its default
  // (`null_value`), which is what Ad declares for a NULL column. Every read
  // sets its field, so one Ad can take row after row, its texts reusing
  // their storage.
  void read(const char* name, std::int64_t& out, std::int64_t /*null_value*/) {
    if (!next(name)) return;
    if (kind_ != ValueKind::Integer) return wrong_kind();
    out = row_.integer(col_);
  }

  void read(const char* name, std::string& out, const std::string& /*null_value*/) {
    if (!next(name)) return;
    if (kind_ != ValueKind::Text) return wrong_kind();
    read_text(out);
  }

  void read(const char* name, std::optional<std::string>& out,
            const std::optional<std::string>& /*null_value*/) {
    if (!next(name)) return;
    if (kind_ == ValueKind::Null) {
      out.reset();
      return;
    }
    if (kind_ != ValueKind::Text) return wrong_kind();
    if (!out) out.emplace();
    read_text(*out);
  }

  void read(const char* name, std::optional<std::int32_t>& out,
            const std::optional<std::int32_t>& /*null_value*/) {
    if (!next(name)) return;
    out.reset();
    if (kind_ == ValueKind::Null) return;
    if (kind_ != ValueKind::Integer) return wrong_kind();
    if (auto value = in_range(row_.integer(col_))) out = *value;
  }

  void read(const char* name, std::int32_t& out, std::int32_t null_value) {
    if (!next(name)) return;
    out = null_value;
    if (kind_ == ValueKind::Null) return;
    if (kind_ != ValueKind::Integer) return wrong_kind();
    if (auto value = in_range(row_.integer(col_))) out = *value;
  }

  void read(const char* name, bool& out, bool null_value) {
    if (!next(name)) return;
    out = null_value;
    if (kind_ == ValueKind::Null) return;
    if (kind_ != ValueKind::Integer) return wrong_kind();
    out = row_.integer(col_) != 0;
  }

  void read(const char* name, double& out, double null_value) {
    if (!next(name)) return;
    switch (kind_) {
      case ValueKind::Null:
        out = null_value;
        return;
      case ValueKind::Real:
        out = row_.real(col_);
        return;
      case ValueKind::Integer:
        out = static_cast<double>(row_.integer(col_));
        return;
      default:
        return wrong_kind();
    }
  }

  bool failed() const { return failed_; }
  DbError take_error() { return std::move(error_); }

 private:
  // Moves to the next field; false when an earlier field failed or this
  // field's column is missing or left unread.
  bool next(const char* name) {
    name_ = name;
    col_ = index_[field_++];
    if (failed_ || col_ == AdColumns::kUnread) return false;
    if (col_ < 0) {
      fail(std::string("Invalid column name: ") + name_);
      return false;
    }
    kind_ = row_.kind(col_);
    return true;
  }

  void read_text(std::string& out) {
    const std::string_view bytes = row_.text(col_);
    if (auto bad = base::check_utf8(bytes)) {
      fail("Conversion error from type Text at index: " + std::to_string(col_) + ", " +
           base::describe(*bad));
      return;
    }
    out.assign(bytes);
  }

  std::optional<std::int32_t> in_range(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      fail("Integer " + std::to_string(value) + " out of range at index " + std::to_string(col_));
      return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
  }

  void wrong_kind() {
    fail(std::string("Invalid column type ") + kind_name(kind_) +
         " at index: " + std::to_string(col_) + ", name: " + name_);
  }

  void fail(std::string text) {
    failed_ = true;
    error_ = DbError{0, std::move(text)};
  }

  const Statement& row_;
  const std::array<int, kAdColumnCount>& index_;
  std::size_t field_ = 0;  // the next field to read
  const char* name_ = nullptr;
  int col_ = -1;
  ValueKind kind_ = ValueKind::Null;
  bool failed_ = false;
  DbError error_;
};

}  // namespace

AdColumns::AdColumns(const Statement& stmt, Absent absent) {
  for (std::size_t i = 0; i < kAdColumnCount; ++i) {
    index_[i] = stmt.column_index(kAdColumns[i]);
    if (index_[i] < 0 && absent == Absent::Unread) index_[i] = kUnread;
  }
}

DbResult<void> row_into_ad(const Statement& row, const AdColumns& columns, models::Ad& ad) {
  static const models::Ad kNullValues;
  FieldReader r(row, columns.index_);
  boost::mp11::mp_for_each<models::Members<models::Ad>>(
      [&](auto d) { r.read(decltype(d)::name, ad.*d.pointer, kNullValues.*d.pointer); });
  if (r.failed()) return r.take_error();
  return {};
}

DbResult<models::Ad> row_to_ad(const Statement& row, const AdColumns& columns) {
  models::Ad ad;
  auto mapped = row_into_ad(row, columns, ad);
  if (!mapped) return mapped.error();
  return ad;
}

DbResult<models::Ad> row_to_ad(const Statement& row) {
  return row_to_ad(row, AdColumns(row));
}

}  // namespace db
