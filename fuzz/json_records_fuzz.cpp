// The JSON reader fed with every request record a route reads from a body.
// The first byte picks the record, the rest is the body. Checked: nothing
// crashes; a refusal is one of the reader's texts, placed inside the body;
// only well-formed JSON is accepted; an accepted record written back, as an
// object and as an array, reads back as the same record; what the settings
// routes make of an accepted body stays in its bounds.

#include <boost/json/parse.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode_trim.hpp"
#include "fuzz_check.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "models/cloud_messages_json.hpp"
#include "models/ingest_json.hpp"
#include "models/members.hpp"
#include "models/settings_changes.hpp"
#include "models/settings_messages_json.hpp"

namespace {

// The reasons the reader gives, each followed by nothing or by its details.
constexpr std::array<std::string_view, 23> kReasons = {
    "invalid type: ",
    "invalid value: ",
    "invalid length ",
    "missing field `",
    "duplicate field `",
    "recursion limit exceeded",
    "invalid number",
    "number out of range",
    "trailing characters",
    "trailing comma",
    "EOF while parsing an object",
    "EOF while parsing a list",
    "EOF while parsing a value",
    "EOF while parsing a string",
    "key must be a string",
    "expected `:`",
    "expected `,` or `}`",
    "expected `,` or `]`",
    "expected value",
    "expected ident",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "invalid unicode code point",
    "invalid escape",
};

bool is_number(std::string_view text) {
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_reason(std::string_view text) {
  return std::any_of(kReasons.begin(), kReasons.end(),
                     [&](std::string_view known) { return text.starts_with(known); });
}

// [location ": "] reason " at line L column C", where L and C name a place
// inside the body (C counts the bytes before it on its line).
void check_refusal(const json::ReadError& error, std::string_view body) {
  const std::string_view text = error.description;
  const auto at = text.rfind(" at line ");
  const auto column_at = text.rfind(" column ");
  fuzz::check(at != std::string_view::npos && column_at != std::string_view::npos && column_at > at,
              "refusal without its place", text);
  const std::string_view line_text = text.substr(at + 9, column_at - at - 9);
  const std::string_view column_text = text.substr(column_at + 8);
  fuzz::check(is_number(line_text) && is_number(column_text), "refusal place out of form", text);

  // The location may hold any key the body names, ": " included.
  const std::string_view said = text.substr(0, at);
  bool known = is_reason(said);
  for (auto colon = said.find(": "); !known && colon != std::string_view::npos;
       colon = said.find(": ", colon + 1)) {
    known = is_reason(said.substr(colon + 2));
  }
  fuzz::check(known, "refusal reason out of form", text);

  const std::size_t line = std::stoul(std::string(line_text));
  const std::size_t column = std::stoul(std::string(column_text));
  fuzz::check(line >= 1, "refusal at line 0", text);
  std::size_t line_start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const auto newline = body.find('\n', line_start);
    fuzz::check(newline != std::string_view::npos, "refusal line past the body", text);
    line_start = newline + 1;
  }
  const auto line_end = std::min(body.find('\n', line_start), body.size());
  fuzz::check(line_start + column <= line_end, "refusal column past its line", text);
}

// Every member, in declaration order, as a JSON object or as an array.
class RecordWriter {
 public:
  RecordWriter(std::string& out, bool as_array) : out_(out), as_array_(as_array) {
    as_array_ ? out_.begin_array() : out_.begin_object();
  }
  ~RecordWriter() { as_array_ ? out_.end_array() : out_.end_object(); }

  template <class T>
  json::Writer& member(std::string_view key, const T& value) {
    if (!as_array_) out_.key(key);
    return out_.value(value);
  }
  json::Writer& raw_member(std::string_view key, std::string_view text) {
    if (!as_array_) out_.key(key);
    return out_.raw(text);
  }

 private:
  json::Writer out_;
  bool as_array_;
};

template <class R>
void write_described(const R& record, std::string& out, bool as_array) {
  RecordWriter writer(out, as_array);
  boost::mp11::mp_for_each<models::Members<R>>(
      [&](auto d) { writer.member(decltype(d)::name, record.*d.pointer); });
}

void write(const models::IngestAd& ad, std::string& out, bool as_array) {
  write_described(ad, out, as_array);
}
void write(const models::QelvoKeyRequest& request, std::string& out, bool as_array) {
  write_described(request, out, as_array);
}
void write(const models::DeployToQelvoRequest& request, std::string& out, bool as_array) {
  write_described(request, out, as_array);
}

void write(const models::IngestBatch& batch, std::string& out, bool as_array) {
  RecordWriter writer(out, as_array);
  std::string ads = "[";
  for (const auto& ad : batch.ads) {
    if (ads.size() > 1) ads += ',';
    write(ad, ads, as_array);
  }
  ads += ']';
  writer.raw_member("ads", ads);
}

void write(const models::ScanSettingsRequest& request, std::string& out, bool as_array) {
  RecordWriter writer(out, as_array);
  writer.member("auto_scan", request.auto_scan);
  writer.member("interval_minutes", request.interval_minutes);
  writer.member("setup_complete", request.setup_complete);
}

void write(const models::NetworksRequest& request, std::string& out, bool as_array) {
  RecordWriter(out, as_array).member("enabled", request.enabled);
}

void write(const models::MediaBuyerModeRequest& request, std::string& out, bool as_array) {
  RecordWriter(out, as_array).member("enabled", request.enabled);
}

void write(const models::MetaKeywordsRequest& request, std::string& out, bool as_array) {
  RecordWriter writer(out, as_array);
  writer.raw_member("keywords", request.keywords);
  writer.member("useDefaults", request.use_defaults);
}

std::string written(const auto& record, bool as_array) {
  std::string out;
  write(record, out, as_array);
  return out;
}

bool is_well_formed(std::string_view body) {
  boost::json::parse_options options;
  options.max_depth = 1024;
  boost::system::error_code ec;
  boost::json::parse(body, ec, {}, options);
  return !ec;
}

void check_keywords(std::string_view keywords) {
  for (const auto& keyword : models::requested_keywords(keywords)) {
    fuzz::check(!keyword.empty() && base::trim_unicode_whitespace(keyword) == keyword,
                "a keyword kept its blanks", keyword);
  }
}

// Reads the body as a record of type T and checks what follows from the
// answer.
template <class T>
void check_record(std::string_view body) {
  const auto read = json::read<T>(body);
  if (!read) {
    check_refusal(read.error(), body);
    return;
  }
  fuzz::check(is_well_formed(body), "accepted malformed JSON");
  const std::string object = written(*read, false);
  for (const bool as_array : {false, true}) {
    const std::string text = written(*read, as_array);
    const auto again = json::read<T>(text);
    fuzz::check(bool(again), "a written record is refused",
                text + "\n" + (again ? "" : again.error().description));
    fuzz::check(written(*again, false) == object, "a written record reads back different", text);
  }
  if constexpr (std::is_same_v<T, models::MetaKeywordsRequest>) check_keywords(read->keywords);
}

// The scoring-weights route takes any JSON value and keeps the weights it
// names, clamped.
void check_any_value(std::string_view body) {
  const auto read = json::read<json::AnyValue>(body);
  if (!read) {
    check_refusal(read.error(), body);
    return;
  }
  fuzz::check(is_well_formed(body) && is_well_formed(read->text),
              "accepted JSON that does not parse", read->text);
  const auto again = json::read<json::AnyValue>(read->text);
  fuzz::check(again && again->text == read->text, "compact text is not stable", read->text);
  const auto weights = models::merge_scoring_weights({}, read->text);
  for (const auto& member : models::kScoringWeightMembers) {
    const double weight = weights.*member.value;
    fuzz::check(weight >= models::kMinWeight && weight <= models::kMaxWeight,
                "a weight outside its bounds", member.key);
  }
  check_keywords(read->text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      check_record<models::IngestBatch>(body);
      break;
    case 1:
      check_record<models::IngestAd>(body);
      break;
    case 2:
      check_record<models::ScanSettingsRequest>(body);
      break;
    case 3:
      check_record<models::NetworksRequest>(body);
      break;
    case 4:
      check_record<models::MediaBuyerModeRequest>(body);
      break;
    case 5:
      check_record<models::MetaKeywordsRequest>(body);
      break;
    case 6:
      check_record<models::QelvoKeyRequest>(body);
      break;
    case 7:
      check_record<models::DeployToQelvoRequest>(body);
      break;
    default:
      check_any_value(body);
      break;
  }
  return 0;
}
