/*
 * Implements the plain-value readers by parsing the whole text with Boost.JSON into a value tree
 * and then checking its kind. A parse error and a value of the wrong kind both give no value.
 */
#include "json/simple_values.hpp"

#include <boost/json/parse.hpp>

#include <optional>

namespace json {

namespace {

std::optional<boost::json::value> parse(std::string_view text) {
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  return value;
}

}  // namespace

std::optional<bool> read_bool(std::string_view text) {
  const auto value = parse(text);
  if (!value || !value->is_bool()) return std::nullopt;
  return value->get_bool();
}

std::optional<std::vector<std::string>> read_text_list(std::string_view text) {
  const auto value = parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(value->get_array().size());
  for (const auto& element : value->get_array()) {
    // One non-string element refuses the whole list; no partial list is returned.
    if (!element.is_string()) return std::nullopt;
    texts.emplace_back(element.get_string());
  }
  return texts;
}

}  // namespace json
