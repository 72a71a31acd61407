#include "http/compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

#include "base/huge_pages.hpp"

namespace http {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr std::size_t kOutputStep = 16 * 1024;
constexpr std::size_t kFirstOutputStep = 256;
constexpr std::uint64_t kMinimumSize = 32;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ); only whether
// it is zero matters here. nullopt for a malformed value.
std::optional<bool> read_q_positive(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
  const std::string_view rest = q.substr(1);
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() > 4) return std::nullopt;
    const std::string_view digits = rest.substr(1);
    const char highest = q[0] == '1' ? '0' : '9';
    if (!std::all_of(digits.begin(), digits.end(),
                     [&](char c) { return c >= '0' && c <= highest; })) {
      return std::nullopt;
    }
    if (q[0] == '0') return digits.find_first_not_of('0') != std::string_view::npos;
  }
  return q[0] == '1';
}

struct ListedCoding {
  std::string_view name;
  bool accepted;
};

// One list element, "token *( OWS ";" OWS param )"; nullopt when it is
// empty or its q-value is malformed, which drops it from the list.
std::optional<ListedCoding> read_coding(std::string_view element) {
  auto semicolon = element.find(';');
  const std::string_view name = trim(element.substr(0, semicolon));
  if (name.empty()) return std::nullopt;
  bool accepted = true;
  while (semicolon != std::string_view::npos) {
    element.remove_prefix(semicolon + 1);
    semicolon = element.find(';');
    const std::string_view param = trim(element.substr(0, semicolon));
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || !iequals(trim(param.substr(0, eq)), "q")) continue;
    const auto positive = read_q_positive(trim(param.substr(eq + 1)));
    if (!positive) return std::nullopt;
    accepted = *positive;
  }
  return ListedCoding{name, accepted};
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool accepts_gzip(const Headers& request_headers) {
  std::optional<bool> gzip_listed;
  std::optional<bool> any_listed;
  for (const auto& [field, value] : request_headers.fields()) {
    if (!iequals(field, "Accept-Encoding")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto coding = read_coding(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!coding) continue;
      // x-gzip is the old name that clients may still send.
      if (iequals(coding->name, "gzip") || iequals(coding->name, "x-gzip")) {
        if (!gzip_listed) gzip_listed = coding->accepted;
      } else if (coding->name == "*") {
        if (!any_listed) any_listed = coding->accepted;
      }
    }
  }
  return gzip_listed.value_or(any_listed.value_or(false));
}

Coding coding_of(const Request& request) {
  return accepts_gzip(request.headers) ? Coding::Gzip : Coding::Identity;
}

void mark_gzip(Response& answer) {
  answer.headers.add("Content-Encoding", "gzip");
  answer.headers.add("Vary", "accept-encoding");
}

bool should_compress(const Response& answer) {
  if (answer.headers.contains("Content-Encoding") || answer.headers.contains("Content-Range")) {
    return false;
  }
  // A stream's blocks must reach the client the moment they are written.
  if (std::holds_alternative<StreamBody>(answer.body)) return false;
  // A produced body is compressed as it is made; its size is not known.
  const auto size = answer.body_size();
  if (size && *size < kMinimumSize) return false;
  const std::string* type = answer.headers.find("Content-Type");
  if (!type) return true;
  const std::string_view content_type = trim(*type);
  if (starts_with_ignoring_case(content_type, "image/")) {
    return starts_with_ignoring_case(content_type, "image/svg+xml");
  }
  return !starts_with_ignoring_case(content_type, "application/grpc") &&
         !starts_with_ignoring_case(content_type, "text/event-stream");
}

void GzipEncoder::StreamDeleter::operator()(z_stream_s* stream) const noexcept {
  deflateEnd(stream);
  delete stream;
}

GzipEncoder::GzipEncoder() : stream_(new z_stream{}) {
  if (deflateInit2(stream_.get(), kDeflateLevel, Z_DEFLATED, kGzipWindowBits, kDeflateMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
}

GzipEncoder::~GzipEncoder() = default;
GzipEncoder::GzipEncoder(GzipEncoder&&) noexcept = default;
GzipEncoder& GzipEncoder::operator=(GzipEncoder&&) noexcept = default;

std::string GzipEncoder::compress(std::string_view chunk) {
  if (finished_) throw std::logic_error("gzip: compress() after finish()");
  // avail_in is 32 bits wide; larger chunks go in slices.
  constexpr std::size_t kSlice = std::numeric_limits<uInt>::max();
  // Room for everything the chunk can give, and for the end of the stream:
  // the output is allocated once instead of growing step by step.
  std::string out;
  base::reserve_large(
      out, deflateBound(stream_.get(), static_cast<uLong>(std::min(chunk.size(), kSlice))));
  while (!chunk.empty()) {
    const std::size_t size = std::min(chunk.size(), kSlice);
    deflate_into(chunk.substr(0, size), Z_NO_FLUSH, out);
    chunk.remove_prefix(size);
  }
  return out;
}

std::string GzipEncoder::finish() {
  if (finished_) throw std::logic_error("gzip: finish() called twice");
  finished_ = true;
  std::string out;
  deflate_into({}, Z_FINISH, out);
  return out;
}

// Runs deflate until it has taken all of `input` (and, with Z_FINISH, ended
// the stream), growing `out` by a step whenever the output space runs out.
void GzipEncoder::deflate_into(std::string_view input, int flush, std::string& out) {
  z_stream& stream = *stream_;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    // The room reserved already, or a step that grows with the output: a
    // small answer never takes a large block of the allocator.
    const std::size_t used = out.size();
    const std::size_t room = out.capacity() - used;
    const std::size_t step =
        room >= kFirstOutputStep ? room : std::clamp(used, kFirstOutputStep, kOutputStep);
    out.resize(used + step);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(step);
    const int result = deflate(&stream, flush);
    out.resize(used + step - stream.avail_out);
    if (result == Z_STREAM_END) return;
    // Z_BUF_ERROR only says that this call could make no progress.
    if (result != Z_OK && result != Z_BUF_ERROR) throw std::runtime_error("gzip: deflate failed");
    if (flush != Z_FINISH && stream.avail_in == 0 && stream.avail_out != 0) return;
  }
}

void GzipEncoder::reset() {
  deflateReset(stream_.get());
  finished_ = false;
}

std::string gzip(std::string_view data) {
  // Setting up a deflate state costs more than compressing a small answer:
  // each thread keeps one and resets it.
  thread_local GzipEncoder encoder;
  encoder.reset();
  std::string out = encoder.compress(data);
  out += encoder.finish();
  return out;
}

}  // namespace http
