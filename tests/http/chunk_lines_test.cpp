/*
 * Tests two functions that judge chunked-body text against a per-line limit and a trailer total,
 * each returning a ChunkLines verdict. judge_pending_chunk_lines looks at bytes still waiting for
 * their end: a size line, the CRLF after a chunk's data, or a trailer that has begun.
 * judge_trailer looks at a whole trailer.
 */
#include "http/chunk_lines.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using http::ChunkLines;

// One named input and the verdict it must get.
struct PendingCase {
  const char* name;
  std::string pending;
  ChunkLines judged;
};

TEST(ChunkLines, PendingLinesAreJudgedAgainstTheirLimits) {
  constexpr std::size_t kLine = 16;
  constexpr std::size_t kTrailer = 64;
  std::string ten_fields;  // 110 bytes of short fields
  for (int i = 0; i < 10; ++i) ten_fields += "X-F: 1234\r\n";
  // Exactly kLine bytes pass and kLine + 1 fail. The CRLF that ends the previous chunk's data does
  // not count toward the next line. A last-chunk line with an extension is too long even when it
  // is complete. Past the zero chunk, an over-long line counts as trailer_too_long.
  const PendingCase cases[] = {
      {"nothing", "", ChunkLines::within_bounds},
      {"short size line", "1f;a=b", ChunkLines::within_bounds},
      {"size line at the limit", std::string(kLine, '0'), ChunkLines::within_bounds},
      {"size line past the limit", std::string(kLine + 1, '0'), ChunkLines::line_too_long},
      {"after the previous chunk's data", "\r\n" + std::string(kLine, 'a'),
       ChunkLines::within_bounds},
      {"last chunk line past the limit", "0;" + std::string(kLine, 'e') + "\r\n",
       ChunkLines::line_too_long},
      {"trailer begun", "\r\n0\r\nX-A: 1\r\nX-B", ChunkLines::within_bounds},
      {"trailer field past the limit", "0\r\nX-Long: " + std::string(kLine, 't'),
       ChunkLines::trailer_too_long},
      {"trailer past its limit", "0\r\n" + ten_fields, ChunkLines::trailer_too_long},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::judge_pending_chunk_lines(c.pending, kLine, kTrailer), c.judged) << c.name;
  }
}

TEST(ChunkLines, WholeTrailersAreJudgedAgainstTheirLimits) {
  constexpr std::size_t kLine = 16;
  constexpr std::size_t kTrailer = 64;
  // 6 fields of 11 bytes make 66 bytes, 2 more than kTrailer.
  std::string six_fields;  // 66 bytes of short fields
  for (int i = 0; i < 6; ++i) six_fields += "X-F: 1234\r\n";
  const PendingCase cases[] = {
      {"empty", "", ChunkLines::within_bounds},
      {"short fields", "X-A: 1\r\nX-B: 2\r\n", ChunkLines::within_bounds},
      {"field at the limit", std::string(kLine, 'f') + "\r\n", ChunkLines::within_bounds},
      {"field past the limit", "X-A: 1\r\n" + std::string(kLine + 1, 'f') + "\r\n",
       ChunkLines::trailer_too_long},
      {"trailer past its limit", six_fields, ChunkLines::trailer_too_long},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::judge_trailer(c.pending, kLine, kTrailer), c.judged) << c.name;
  }
}

}  // namespace
