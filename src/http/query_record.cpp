/*
 * Reads a form-encoded query string into a record object through the field table a QueryRecord
 * holds. Pairs are split on "&" and "=", the name is decoded and looked up by exact key, and the
 * value is decoded and stored through the field's place function. A 64-bit mask of field indexes
 * catches a declared key given twice. The first fault stops the read and comes back as a
 * description, which query_refusal wraps in a 400 answer.
 */
#include "http/query_record.hpp"

#include <cassert>
#include <charconv>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include "base/utf8.hpp"

namespace http {

QueryRecord::QueryRecord(std::initializer_list<QueryField> fields) : fields_(fields) {
  // The bound keeps every field index a bit of the 64-bit mask in read_query_into.
  assert(fields_.size() <= 64);
}

// A linear scan, so if the table repeats a key, the first field with it wins.
int QueryRecord::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

Response query_refusal(std::string_view description) {
  return Response::text(400, "Failed to deserialize query string: " + std::string(description));
}

namespace detail {

namespace {

// One form-encoded name or value, decoded; nullopt when it holds a
// malformed percent escape.
std::optional<std::string> decode(std::string_view encoded) {
  const auto checked = boost::urls::make_pct_string_view(encoded);
  if (!checked) return std::nullopt;
  boost::urls::encoding_opts options;
  // Form encoding reads "+" as a blank, so "a+b" decodes to "a b".
  options.space_as_plus = true;
  return checked->decode(options);
}

template <class Number>
std::optional<std::string> read_number(std::string_view text, Number& out) {
  if (text.empty()) return "cannot parse an integer from an empty value";
  // An explicit plus sign is a sign like any other; only the minus sign
  // depends on the width.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  // Without this check, from_chars on an unsigned type would report a leading minus only as an
  // invalid digit.
  if (std::is_unsigned_v<Number> && text[0] == '-') {
    return "a negative number for an unsigned integer";
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc::result_out_of_range) {
    return std::is_unsigned_v<Number> ? "number out of the range of an unsigned 64-bit integer"
                                      : "number out of the range of a signed 64-bit integer";
  }
  // A value with bytes left over is refused, so "12a" fails even though "12" parses.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return "invalid digit: not a decimal whole number";
  }
  return std::nullopt;
}

std::optional<std::string> read_value(const QueryField& field, std::string value, void* object) {
  void* place = field.place(object);
  switch (field.kind) {
    case QueryKind::Text:
      // The check runs after percent decoding, because escapes can decode to bytes that are not
      // valid UTF-8.
      if (auto bad = base::check_utf8(value)) return "invalid UTF-8: " + base::describe(*bad);
      *static_cast<std::string*>(place) = std::move(value);
      return std::nullopt;
    case QueryKind::I64:
      return read_number(value, *static_cast<std::int64_t*>(place));
    case QueryKind::U64:
      return read_number(value, *static_cast<std::uint64_t*>(place));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_query_into(std::string_view query, const QueryRecord& record,
                                           void* object) {
  std::uint64_t seen = 0;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2" or a trailing "&", are skipped.
    if (pair.empty()) continue;

    const auto eq = pair.find('=');
    const std::string_view encoded_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // A name that does not decode is no declared key, so it is ignored like
    // any other unknown key.
    const auto key = decode(pair.substr(0, eq));
    if (!key) continue;
    const int index = record.find(*key);
    if (index < 0) continue;

    const std::uint64_t bit = std::uint64_t{1} << index;
    // The bit is set before the value is read. With "limit=1&limit=2" and limit at index 1, bit 2
    // is set by the first pair and the second pair is refused.
    if (seen & bit) return "duplicate field `" + *key + "`";
    seen |= bit;

    auto value = decode(encoded_value);
    if (!value) return "`" + *key + "`: malformed percent-encoding";
    const auto& field = record.fields()[static_cast<std::size_t>(index)];
    // place emplaces the member before the value is checked, so a fault leaves a partly filled
    // object; read_query then answers with the refusal instead.
    if (auto fault = read_value(field, std::move(*value), object)) {
      return "`" + *key + "`: " + *fault;
    }
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace http
