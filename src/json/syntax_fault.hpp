#pragma once
// Describing a fault of the reader: its location, reason, line and column;
// and, for malformed JSON, the reason the service gives, which depends on what
// was expected where the parser stopped.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace json::detail {

// "[location: ]reason at line L column C", with the position after the first
// `index` bytes of the text.
ReadError error_at(std::string_view text, ReadError::Kind kind, std::string_view location,
                   std::string_view reason, std::size_t index);

// What the reader knew when the parser stopped.
struct ReaderState {
  std::size_t tokens;          // tokens read in full
  bool skipping;               // inside the value of an unknown member
  bool record_array_full;      // in a record's array form, with every member read
  std::string value_path;      // location of the value being read
  std::string container_path;  // location of the innermost open object or array
};

// The parser's own error, where it changes the reason.
enum class ParserError { Other, Surrogate, ExponentOverflow };

// The syntax fault met at byte `stop` of the text.
ReadError describe_syntax_fault(std::string_view text, std::size_t stop, ParserError error,
                                const ReaderState& state);

}  // namespace json::detail
