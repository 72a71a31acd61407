#pragma once
// Compact JSON writer: no white space, doubles in shortest round-trip form
// (whole values keep ".0", non-finite values are null), strings escaped only
// where JSON requires it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

void append_string(std::string& out, std::string_view text);
void append_double(std::string& out, double value);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }
  Writer& key(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(std::int64_t number);
  Writer& value(std::uint64_t number);
  Writer& value(std::int32_t number) { return value(std::int64_t{number}); }
  Writer& value(double number);
  Writer& value(bool flag);
  Writer& value(std::nullptr_t);
  // A list of texts, as an array of strings.
  Writer& value(const std::vector<std::string>& texts);
  template <class T>
  Writer& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : value(nullptr);
  }
  // A value that is already encoded JSON text.
  Writer& raw(std::string_view json);

  template <class T>
  Writer& member(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

 private:
  Writer& open(char c);
  Writer& close(char c);
  void separate();

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace json
