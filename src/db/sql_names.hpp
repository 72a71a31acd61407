#pragma once
// Names read out of an SQL text at compile time, so that a statement can be
// checked against the record whose members it binds:
//
//   static_assert(sql_parameters(kInsertAdSql).equals(member_names));
//
// sql_parameters: the named parameters (":name"), without the colon, each
// once, in order of first appearance, which is also the order of their
// indexes in the prepared statement. Text between single or double quotes is
// skipped; other parameter forms (?, ?NNN, @name, $name) are not collected.
//
// insert_columns: the column list of "INSERT INTO table (a, b) ...".
//
// The functions are meant for constant expressions (static_assert, constexpr
// constants); they are constexpr rather than consteval because clang 14, which
// clang-tidy runs on, cannot evaluate consteval calls made inside templates.

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

namespace db {

class SqlNames {
 public:
  static constexpr std::size_t kCapacity = 64;

  constexpr const std::string_view* begin() const { return names_.data(); }
  constexpr const std::string_view* end() const { return names_.data() + size_; }
  constexpr std::size_t size() const { return size_; }

  // True when the names are `expected`, in that order.
  constexpr bool equals(std::span<const std::string_view> expected) const {
    if (expected.size() != size_) return false;
    for (std::size_t i = 0; i < size_; ++i) {
      if (names_[i] != expected[i]) return false;
    }
    return true;
  }

  constexpr bool contains(std::string_view name) const {
    for (std::string_view n : *this) {
      if (n == name) return true;
    }
    return false;
  }

  // In a constant expression, a text with more names does not compile.
  constexpr void push_back(std::string_view name) {
    if (size_ == kCapacity) throw std::length_error("more than 64 names in an SQL text");
    names_[size_++] = name;
  }

 private:
  std::array<std::string_view, kCapacity> names_{};
  std::size_t size_ = 0;
};

constexpr SqlNames sql_parameters(std::string_view sql) {
  constexpr auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  SqlNames found;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = sql.find(c, i + 1);
      i = close == std::string_view::npos ? sql.size() : close;
    } else if (c == ':') {
      std::size_t end = i + 1;
      while (end < sql.size() && is_name_char(sql[end])) ++end;
      const std::string_view name = sql.substr(i + 1, end - i - 1);
      if (!name.empty() && !found.contains(name)) found.push_back(name);
      i = end - 1;
    }
  }
  return found;
}

// True when every named parameter of `sql` is one of `names` or `extras`.
constexpr bool parameters_among(std::string_view sql, std::span<const std::string_view> names,
                                std::span<const std::string_view> extras = {}) {
  for (std::string_view parameter : sql_parameters(sql)) {
    bool known = false;
    for (std::string_view name : names) known = known || name == parameter;
    for (std::string_view name : extras) known = known || name == parameter;
    if (!known) return false;
  }
  return true;
}

constexpr SqlNames insert_columns(std::string_view sql) {
  SqlNames columns;
  std::string_view list = sql.substr(sql.find('(') + 1);
  list = list.substr(0, list.find(')'));
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view column = list.substr(0, comma);
    while (column.starts_with(' ')) column.remove_prefix(1);
    while (column.ends_with(' ')) column.remove_suffix(1);
    columns.push_back(column);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return columns;
}

}  // namespace db
