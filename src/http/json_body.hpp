#pragma once
// Reading a route's JSON body into its record, with the server's plain-text
// refusals: 400 for malformed JSON, 422 for JSON that does not fit.

#include <optional>
#include <string>
#include <variant>

#include "http/message.hpp"
#include "json/reader.hpp"

namespace http {

Response json_refusal(const json::ReadError& error);

// The record, or the answer that refuses the body.
template <class T>
std::variant<T, Response> read_json_body(const Request& request) {
  auto parsed = json::read<T>(request.body);
  if (!parsed) return json_refusal(parsed.error());
  return std::move(*parsed);
}

}  // namespace http
