/*
 * Checks answer_file(), which turns a GET request and a file's size and modification time into a
 * response. It answers 200 or 206 with a FileBody region, or 304, 412 or 416 with no body. Each
 * Case lists request headers and the expected status, Content-Range and streamed region, and
 * check() runs one Case against a file of the given size. The cases cover byte-range forms,
 * If-Range, conditional dates and the order in which they win.
 */
#include "http/file_answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::string_view kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view kSecondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view kSecondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

struct Case {
  std::string_view name;
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned status;
  std::string content_range;  // empty: no Content-Range header
  std::uint64_t offset = 0;   // of the streamed region, for 200 and 206
  std::uint64_t length = 0;
};

// Every successful answer must stream the file's own path over exactly the expected byte region
// and carry Content-Type, Last-Modified formatted from kModified, and Accept-Ranges: bytes.
void check(const Case& c, std::uint64_t size) {
  SCOPED_TRACE(c.name);
  http::Request request{"GET", "/file.txt", {}, {}};
  for (const auto& [name, value] : c.headers) request.headers.add(name, value);
  const http::FileInfo file{"/srv/file.txt", size, kModified, nullptr};

  const http::Response answer = http::answer_file(request, file, "text/plain");

  EXPECT_EQ(answer.status, c.status);
  const std::string* range = answer.headers.find("Content-Range");
  EXPECT_EQ(range ? *range : std::string(), c.content_range);
  if (c.status == 200 || c.status == 206) {
    const auto* body = std::get_if<http::FileBody>(&answer.body);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->path, file.path);
    EXPECT_EQ(body->offset, c.offset);
    EXPECT_EQ(body->length, c.length);
    EXPECT_EQ(*answer.headers.find("Content-Type"), "text/plain");
    EXPECT_EQ(*answer.headers.find("Last-Modified"), kModifiedText);
    EXPECT_EQ(*answer.headers.find("Accept-Ranges"), "bytes");
  } else {
    // 304, 412 and 416 answers carry no body at all.
    EXPECT_EQ(answer.body_size(), 0u);
  }
}

TEST(FileAnswer, ByteRanges) {
  const Case cases[] = {
      {"no range", {}, 200, "", 0, 100},
      {"first bytes", {{"Range", "bytes=0-9"}}, 206, "bytes 0-9/100", 0, 10},
      {"last byte", {{"Range", "bytes=99-99"}}, 206, "bytes 99-99/100", 99, 1},
      {"open end", {{"Range", "bytes=90-"}}, 206, "bytes 90-99/100", 90, 10},
      {"suffix", {{"Range", "bytes=-10"}}, 206, "bytes 90-99/100", 90, 10},
      {"suffix longer than file", {{"Range", "bytes=-500"}}, 206, "bytes 0-99/100", 0, 100},
      {"end past file", {{"Range", "bytes=50-1000"}}, 206, "bytes 50-99/100", 50, 50},
      {"end beyond 64 bits",
       {{"Range", "bytes=0-99999999999999999999999"}},
       206,
       "bytes 0-99/100",
       0,
       100},
      {"unit in capitals, blanks", {{"Range", " BYTES= 10-19 "}}, 206, "bytes 10-19/100", 10, 10},
      {"start at size", {{"Range", "bytes=100-"}}, 416, "bytes */100"},
      {"start past size", {{"Range", "bytes=150-200"}}, 416, "bytes */100"},
      {"empty suffix", {{"Range", "bytes=-0"}}, 416, "bytes */100"},
      {"several ranges", {{"Range", "bytes=0-1,5-6"}}, 200, "", 0, 100},
      {"end before start", {{"Range", "bytes=5-1"}}, 200, "", 0, 100},
      {"other unit", {{"Range", "items=0-1"}}, 200, "", 0, 100},
      {"no dash", {{"Range", "bytes=7"}}, 200, "", 0, 100},
      {"not a number", {{"Range", "bytes=a-b"}}, 200, "", 0, 100},
      {"If-Range on the file's date",
       {{"Range", "bytes=0-9"}, {"If-Range", std::string(kModifiedText)}},
       206,
       "bytes 0-9/100",
       0,
       10},
      {"If-Range on another date",
       {{"Range", "bytes=0-9"}, {"If-Range", std::string(kSecondBefore)}},
       200,
       "",
       0,
       100},
      {"If-Range with an entity tag",
       {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}},
       200,
       "",
       0,
       100},
  };
  for (const auto& c : cases) check(c, 100);
}

TEST(FileAnswer, RangesOfAnEmptyFile) {
  const Case cases[] = {
      {"no range", {}, 200, "", 0, 0},
      {"open end", {{"Range", "bytes=0-"}}, 416, "bytes */0"},
      {"suffix", {{"Range", "bytes=-5"}}, 416, "bytes */0"},
  };
  for (const auto& c : cases) check(c, 0);
}

// A date at or after the file's own answers 304, and a date before it under If-Unmodified-Since
// answers 412. Evaluation runs 412 first, then 304, then the range, so neither a failed
// precondition nor a not-modified answer is ever served as 206 or 416.
TEST(FileAnswer, ConditionalRequests) {
  const auto header = [](std::string name, std::string_view date) {
    return std::pair<std::string, std::string>(std::move(name), std::string(date));
  };
  const Case cases[] = {
      {"not modified since its own date", {header("If-Modified-Since", kModifiedText)}, 304, ""},
      {"not modified since later", {header("If-Modified-Since", kSecondAfter)}, 304, ""},
      {"not modified, old date form",
       {header("If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT")},
       304,
       ""},
      {"modified since", {header("If-Modified-Since", kSecondBefore)}, 200, "", 0, 100},
      {"unreadable date ignored", {header("If-Modified-Since", "yesterday")}, 200, "", 0, 100},
      {"modified after the precondition", {header("If-Unmodified-Since", kSecondBefore)}, 412, ""},
      {"unmodified since its own date",
       {header("If-Unmodified-Since", kModifiedText)},
       200,
       "",
       0,
       100},
      {"412 before 304",
       {header("If-Unmodified-Since", kSecondBefore), header("If-Modified-Since", kModifiedText)},
       412,
       ""},
      {"304 before the range",
       {header("If-Modified-Since", kModifiedText), {"Range", "bytes=0-9"}},
       304,
       ""},
      {"412 before the range",
       {header("If-Unmodified-Since", kSecondBefore), {"Range", "bytes=200-"}},
       412,
       ""},
  };
  for (const auto& c : cases) check(c, 100);
}

// The 304 still carries Last-Modified, formatted from the file's time.
TEST(FileAnswer, NotModifiedKeepsLastModified) {
  http::Request request{"GET", "/f", {}, {}};
  request.headers.add("If-Modified-Since", std::string(kModifiedText));
  const auto answer = http::answer_file(request, {"/srv/f", 10, kModified, nullptr}, "text/plain");
  ASSERT_EQ(answer.status, 304u);
  EXPECT_EQ(*answer.headers.find("Last-Modified"), kModifiedText);
}

}  // namespace
