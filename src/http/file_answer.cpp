#include "http/file_answer.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "http/http_date.hpp"

namespace http {

namespace {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
struct Unsatisfiable {};
// std::monostate: no usable Range header, serve the whole file.
using RangeRequest = std::variant<std::monostate, ByteRange, Unsatisfiable>;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Decimal digits; a value too large for 64 bits saturates, which still
// reads right: an offset past any file, or an end clamped to the file.
std::optional<std::uint64_t> read_position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// One of "bytes=a-b", "bytes=a-" or "bytes=-n". Several ranges are not
// served as multipart answers: the header is then ignored, as is anything
// malformed.
RangeRequest read_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  const auto eq = header.find('=');
  if (eq == std::string_view::npos || !iequals(trim(header.substr(0, eq)), "bytes")) return {};
  const std::string_view bounds = trim(header.substr(eq + 1));
  const auto dash = bounds.find('-');
  if (bounds.find(',') != std::string_view::npos || dash == std::string_view::npos) return {};
  const std::string_view first_text = bounds.substr(0, dash);
  const std::string_view last_text = bounds.substr(dash + 1);

  if (first_text.empty()) {  // the last n bytes
    const auto count = read_position(last_text);
    if (!count) return {};
    if (*count == 0 || size == 0) return Unsatisfiable{};
    return ByteRange{size - std::min(*count, size), size - 1};
  }
  const auto first = read_position(first_text);
  if (!first) return {};
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!last_text.empty()) {
    const auto given = read_position(last_text);
    if (!given || *given < *first) return {};
    last = *given;
  }
  if (*first >= size) return Unsatisfiable{};
  return ByteRange{*first, std::min(last, size - 1)};
}

// An HTTP date header in seconds; nullopt when absent or unreadable, in
// which case the condition is ignored.
std::optional<std::int64_t> header_date(const Request& request, std::string_view name) {
  const std::string* value = request.headers.find(name);
  if (!value) return std::nullopt;
  return parse_http_date(trim(*value));
}

// A Range applies unless If-Range names another version of the file. Only
// dates can match: the file services send no entity tags.
bool range_applies(const Request& request, std::int64_t modified) {
  const std::string* if_range = request.headers.find("If-Range");
  return !if_range || parse_http_date(trim(*if_range)) == modified;
}

}  // namespace

Response answer_file(const Request& request, FileInfo file, std::string_view content_type) {
  std::string last_modified = format_http_date(file.modified);
  // Both dates compare at whole seconds, the resolution of the header.
  if (const auto since = header_date(request, "If-Unmodified-Since");
      since && file.modified > *since) {
    return Response::empty(412);
  }
  if (const auto since = header_date(request, "If-Modified-Since");
      since && file.modified <= *since) {
    Response not_modified = Response::empty(304);
    not_modified.headers.add("Last-Modified", std::move(last_modified));
    return not_modified;
  }

  RangeRequest range;
  if (const std::string* header = request.headers.find("Range");
      header && range_applies(request, file.modified)) {
    range = read_range(*header, file.size);
  }
  if (std::holds_alternative<Unsatisfiable>(range)) {
    Response unsatisfiable = Response::empty(416);
    unsatisfiable.headers.add("Content-Range", "bytes */" + std::to_string(file.size));
    return unsatisfiable;
  }

  const auto* part = std::get_if<ByteRange>(&range);
  const std::uint64_t offset = part ? part->first : 0;
  const std::uint64_t length = part ? part->last - part->first + 1 : file.size;
  Response answer{
      part ? 206u : 200u, {}, FileBody{std::move(file.path), offset, length, std::move(file.file)}};
  answer.headers.add("Content-Type", std::string(content_type));
  answer.headers.add("Last-Modified", std::move(last_modified));
  answer.headers.add("Accept-Ranges", "bytes");
  if (part) {
    answer.headers.add("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                            std::to_string(part->last) + "/" +
                                            std::to_string(file.size));
  }
  return answer;
}

}  // namespace http
