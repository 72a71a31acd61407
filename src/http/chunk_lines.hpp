#pragma once
// Bounds on the lines of a chunked request body, the same however its bytes
// arrive. The parser waits until a chunk's size line (with its extensions)
// or the whole trailer has arrived; what it has not consumed yet is the line
// it waits for, and must not grow without bound while a client keeps
// sending it. Lines that arrived whole are judged when the parser reports
// them.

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

// Judges a whole trailer: its field lines, each ended by a line break,
// without the empty line that ends it.
ChunkLines judge_trailer(std::string_view fields, std::size_t line_limit,
                         std::size_t trailer_limit);

}  // namespace http
