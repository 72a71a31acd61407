/*
 * Tests the HTTP compression helpers. accepts_gzip reads every Accept-Encoding field.
 * should_compress decides from the body size, the content type and the headers already set. gzip
 * compresses a whole string, and GzipEncoder compresses piece by piece. Output is checked by
 * inflating it with zlib in gunzip.
 */
#include "http/compression.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A q of zero, at any precision, refuses. A q above 1 is malformed and drops its element. "*"
// covers gzip only when gzip is not listed by name; a named gzip wins either way, so "*, gzip;q=0"
// refuses and "gzip, *;q=0" accepts.
TEST(AcceptsGzip, ReadsAcceptEncoding) {
  const struct {
    std::vector<std::string> fields;
    bool accepted;
  } cases[] = {
      {{}, false},
      {{""}, false},
      {{"gzip"}, true},
      {{"GZip"}, true},
      {{"x-gzip"}, true},
      {{"deflate, gzip;q=0.5, br"}, true},
      {{"deflate, br"}, false},
      {{"identity"}, false},
      {{"gzipx"}, false},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.000"}, false},
      {{"gzip;q=0.001"}, true},
      {{" gzip ; Q=1.0 "}, true},
      {{"gzip;level=9"}, true},  // other parameters do not matter
      {{"gzip;q=2"}, false},     // malformed q-value: the element is dropped
      {{"gzip;q=1.5"}, false},
      {{"*"}, true},
      {{"*;q=0"}, false},
      {{"br, *;q=0.1"}, true},
      {{"*, gzip;q=0"}, false},
      {{"gzip;q=0, *"}, false},
      {{"gzip, *;q=0"}, true},
      {{",, gzip ,"}, true},
      {{"br", "gzip"}, true},  // every Accept-Encoding field counts
  };
  for (const auto& c : cases) {
    http::Headers headers;
    std::string trace;
    for (const auto& value : c.fields) {
      // Each value is added as a separate field, so the cases with several fields test repeated
      // headers.
      headers.add("accept-encoding", value);
      trace += "[" + value + "]";
    }
    EXPECT_EQ(http::accepts_gzip(headers), c.accepted) << trace;
  }
}

TEST(AcceptsGzip, IgnoresOtherHeaders) {
  http::Headers headers;
  headers.add("TE", "gzip");
  headers.add("Content-Encoding", "gzip");
  EXPECT_FALSE(http::accepts_gzip(headers));
}

TEST(ShouldCompress, SizeTypeAndExistingEncodings) {
  const auto answer = [](std::size_t size, std::string type) {
    // The body is size bytes of text, and an empty type adds no Content-Type header at all.
    http::Response r{200, {}, std::string(size, 'x')};
    if (!type.empty()) r.headers.add("Content-Type", std::move(type));
    return r;
  };
  const auto with_header = [](http::Response r, std::string name, std::string value) {
    r.headers.add(std::move(name), std::move(value));
    return r;
  };
  const struct {
    std::string_view name;
    http::Response response;
    bool compress;
  } cases[] = {
      {"31 bytes", answer(31, "application/json"), false},
      {"32 bytes", answer(32, "application/json"), true},
      {"no content type", answer(100, ""), true},
      {"html", answer(100, "text/html"), true},
      {"png", answer(100, "image/png"), false},
      {"png in capitals", answer(100, "IMAGE/PNG"), false},
      {"svg", answer(100, "image/svg+xml"), true},
      {"svg with charset", answer(100, "image/svg+xml; charset=utf-8"), true},
      {"event stream", answer(100, "text/event-stream"), false},
      {"grpc", answer(100, "application/grpc+proto"), false},
      {"already encoded", with_header(answer(100, "application/json"), "Content-Encoding", "br"),
       false},
      {"partial content",
       with_header(answer(100, "text/plain"), "Content-Range", "bytes 0-99/1000"), false},
      {"large file", http::Response{200, {}, http::FileBody{"/f", 0, 1000, nullptr}}, true},
      {"small file", http::Response{200, {}, http::FileBody{"/f", 500, 31, nullptr}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::should_compress(c.response), c.compress) << c.name;
  }
}

// Inflates one gzip stream with zlib, failing the test on any error.
std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  // Adding 16 to the 15 window bits tells zlib to expect a gzip wrapper.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int result = Z_OK;
  // inflate returns Z_OK while it makes progress and Z_STREAM_END at the end of the stream; an
  // error also stops the loop and fails the check below.
  while (result == Z_OK) {
    char buffer[4096];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    // The bytes produced are the buffer size minus the room inflate left unused.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the gzip stream";
  inflateEnd(&stream);
  return out;
}

// Bytes that deflate cannot shrink, so the output outgrows the encoder's
// buffer step several times.
std::string noise(std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    // A fixed-seed linear congruential step makes the same bytes on every run, and the top 8 bits
    // become each byte.
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return text;
}

std::string json_like(std::size_t records) {
  std::string text = "[";
  for (std::size_t i = 0; i < records; ++i) {
    text += R"({"id":)" + std::to_string(i) + R"(,"headline":"Save big today","score":0.5},)";
  }
  // Turns the trailing comma into the closing bracket; with zero records the opening bracket
  // itself would be replaced.
  text.back() = ']';
  return text;
}

TEST(Gzip, RoundTrips) {
  // The empty and one-byte inputs check that gzip still writes a complete stream.
  for (const std::string& text :
       {std::string(), std::string("a"), json_like(1000), noise(1 << 20)}) {
    SCOPED_TRACE(text.size());
    const std::string compressed = http::gzip(text);
    ASSERT_GE(compressed.size(), 2u);
    // 0x1f 0x8b are the gzip magic bytes.
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x8b);
    EXPECT_EQ(gunzip(compressed), text);
  }
  const std::string json = json_like(1000);
  // Repeated records must shrink at least five-fold.
  EXPECT_LT(http::gzip(json).size(), json.size() / 5);
}

TEST(Gzip, ChunkedEqualsWhole) {
  const std::string text = json_like(2000) + noise(100'000);
  // A chunk of 1 or 7 bytes feeds the encoder tiny pieces; substr cuts the last piece short.
  for (const std::size_t chunk : {1u, 7u, 4096u, 65536u}) {
    SCOPED_TRACE(chunk);
    http::GzipEncoder encoder;
    std::string compressed;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      compressed += encoder.compress(std::string_view(text).substr(at, chunk));
    }
    compressed += encoder.finish();
    EXPECT_EQ(gunzip(compressed), text);
  }
}

// After finish(), both compress() and finish() must throw std::logic_error.
TEST(Gzip, EncoderRefusesUseAfterFinish) {
  http::GzipEncoder encoder;
  std::string compressed = encoder.compress("some text");
  compressed += encoder.finish();
  EXPECT_EQ(gunzip(compressed), "some text");
  EXPECT_THROW(encoder.compress("more"), std::logic_error);
  EXPECT_THROW(encoder.finish(), std::logic_error);
}

}  // namespace
