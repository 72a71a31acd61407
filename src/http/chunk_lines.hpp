#pragma once
// Bounds on the lines of a chunked request body. The parser waits until a
// chunk's size line (with its extensions) or the whole trailer has arrived;
// what it has not consumed yet is the line it waits for, and must not grow
// without bound while a client keeps sending it.

#include <cstddef>
#include <string_view>

namespace http {

enum class ChunkLines {
  within_bounds,
  line_too_long,     // a chunk-size line past the line limit
  trailer_too_long,  // a trailer field past the line limit, or the trailer past its own
};

// Judges the bytes of a chunked body that the parser has left unconsumed
// while it waits for more of them.
ChunkLines judge_pending_chunk_lines(std::string_view pending, std::size_t line_limit,
                                     std::size_t trailer_limit);

}  // namespace http
