// The query-string reader fed with every query record a route reads. The
// first byte picks the record, the rest is the query string. Checked:
// nothing crashes; a refusal is the 400 answer with one of the reader's
// texts naming a declared key; an accepted record holds UTF-8 texts, and
// written back as a query string it reads back as the same record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "http/query_record.hpp"
#include "routes/query_records.hpp"

namespace {

// Every refusal body starts with this; check_refusal strips it before matching the rest.
constexpr std::string_view kRefusal = "Failed to deserialize query string: ";

// The text after "`K`: " must start with one of these. An entry ending in ": " is followed by
// details.
constexpr std::string_view kValueFaults[] = {
    "malformed percent-encoding",
    "invalid UTF-8: ",
    "cannot parse an integer from an empty value",
    "a negative number for an unsigned integer",
    "number out of the range of an unsigned 64-bit integer",
    "number out of the range of a signed 64-bit integer",
    "invalid digit: not a decimal whole number",
};

// The members must follow the order of the record's query table, because query_of pairs the n-th
// member with the n-th table key. Comparing two of these tuples compares member by member.
auto fields(const routes::AdsQuery& q) {
  return std::tie(q.sort, q.label, q.limit, q.offset);
}
auto fields(const models::NewAdsQuery& q) {
  return std::tie(q.hours);
}
auto fields(const models::AdDetailQuery& q) {
  return std::tie(q.id);
}

// find gives a negative index for a key the record does not declare.
bool is_key_of(std::string_view key, const http::QueryRecord& record) {
  return record.find(key) >= 0;
}

// "duplicate field `K`" or "`K`: " and a value fault, K a declared key.
void check_refusal(const http::Response& answer, const http::QueryRecord& record) {
  fuzz::check(answer.status == 400, "query refused with another status");
  const auto* body = std::get_if<std::string>(&answer.body);
  fuzz::check(body && body->starts_with(kRefusal), "query refusal out of form");
  std::string_view said = std::string_view(*body).substr(kRefusal.size());
  constexpr std::string_view kDuplicate = "duplicate field `";
  // For "duplicate field `limit`", the key checked is "limit".
  if (said.starts_with(kDuplicate)) {
    said.remove_prefix(kDuplicate.size());
    fuzz::check(said.ends_with('`') && is_key_of(said.substr(0, said.size() - 1), record),
                "duplicate of an undeclared key", *body);
    return;
  }
  // For "`offset`: invalid digit: not a decimal whole number", the key lies between the first
  // backtick and "`: ", and the fault follows.
  const auto close = said.find("`: ");
  fuzz::check(said.starts_with('`') && close != std::string_view::npos &&
                  is_key_of(said.substr(1, close - 1), record),
              "refusal names an undeclared key", *body);
  const std::string_view fault = said.substr(close + 3);
  bool known = false;
  for (const auto reason : kValueFaults) known = known || fault.starts_with(reason);
  fuzz::check(known, "unknown query refusal", *body);
}

// Percent-encodes every byte except the unreserved ones, in uppercase hex. "a b" becomes "a%20b"
// and "&" becomes "%26", so a value cannot split or end its pair.
void append_encoded(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

void append_value(std::string& out, const std::string& text) {
  // The check fails when a text the reader accepted is not valid UTF-8.
  fuzz::check(!base::check_utf8(text), "an accepted text is not UTF-8", text);
  append_encoded(out, text);
}
// Numbers only hold digits and a minus sign, so they need no encoding.
void append_value(std::string& out, std::int64_t number) {
  out += std::to_string(number);
}
void append_value(std::string& out, std::uint64_t number) {
  out += std::to_string(number);
}

template <class T>
std::string query_of(const T& record) {
  std::string out;
  std::size_t index = 0;
  // index walks the table's fields in step with the members of fields(record).
  const auto& table = http::detail::query_table_of<T>();
  std::apply(
      [&](const auto&... member) {
        const auto append = [&](const auto& value) {
          const auto key = table.fields()[index++].key;
          // An absent member is left out entirely, so it reads back absent again.
          if (!value) return;
          // '&' only goes between pairs, never before the first.
          if (!out.empty()) out += '&';
          append_encoded(out, key);
          out += '=';
          append_value(out, *value);
        };
        (append(member), ...);
      },
      fields(record));
  return out;
}

// Even an empty query gives the target "/api/query?".
http::Request request_with(std::string_view query) {
  http::Request request;
  request.method = "GET";
  request.target = "/api/query?" + std::string(query);
  return request;
}

template <class T>
void check_query(std::string_view query) {
  auto read = http::read_query<T>(request_with(query));
  // read_query gives either the record or a ready 400 response.
  if (auto* refused = std::get_if<http::Response>(&read)) {
    check_refusal(*refused, http::detail::query_table_of<T>());
    return;
  }
  const T& record = std::get<T>(read);
  // Round trip: the accepted record is written back as a query, read again, and must compare equal
  // member by member.
  const std::string again_query = query_of(record);
  auto again = http::read_query<T>(request_with(again_query));
  fuzz::check(std::holds_alternative<T>(again), "a written query is refused", again_query);
  fuzz::check(fields(std::get<T>(again)) == fields(record), "a written query reads back different",
              again_query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte and is ignored.
  if (size == 0) return 0;
  const std::string_view query(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte modulo 3 picks the record; the remaining bytes are the query string.
  switch (data[0] % 3) {
    case 0:
      check_query<routes::AdsQuery>(query);
      break;
    case 1:
      check_query<models::NewAdsQuery>(query);
      break;
    default:
      check_query<models::AdDetailQuery>(query);
      break;
  }
  return 0;
}
