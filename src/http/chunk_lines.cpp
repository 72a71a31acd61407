#include "http/chunk_lines.hpp"

#include <algorithm>

namespace http {

ChunkLines judge_pending_chunk_lines(std::string_view pending, std::size_t line_limit,
                                     std::size_t trailer_limit) {
  // The line break that ends the previous chunk's data.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const auto end_of_line = pending.find("\r\n");
  const auto line_length = end_of_line == std::string_view::npos ? pending.size() : end_of_line;
  if (line_length > line_limit) return ChunkLines::line_too_long;
  if (end_of_line == std::string_view::npos) return ChunkLines::within_bounds;
  // A whole line still pending is the last chunk's: the rest is the trailer,
  // which the parser takes only once it has all of it.
  const auto trailer = pending.substr(end_of_line + 2);
  if (trailer.size() > trailer_limit) return ChunkLines::trailer_too_long;
  const auto last_break = trailer.rfind("\r\n");
  const auto field =
      last_break == std::string_view::npos ? trailer : trailer.substr(last_break + 2);
  if (field.size() > line_limit) return ChunkLines::trailer_too_long;
  return ChunkLines::within_bounds;
}

ChunkLines judge_trailer(std::string_view fields, std::size_t line_limit,
                         std::size_t trailer_limit) {
  if (fields.size() > trailer_limit) return ChunkLines::trailer_too_long;
  while (!fields.empty()) {
    const auto end_of_line = fields.find("\r\n");
    const auto line_length = end_of_line == std::string_view::npos ? fields.size() : end_of_line;
    if (line_length > line_limit) return ChunkLines::trailer_too_long;
    fields.remove_prefix(std::min(fields.size(), line_length + 2));
  }
  return ChunkLines::within_bounds;
}

}  // namespace http
