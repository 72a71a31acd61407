/*
 * Keeps app settings as text in the settings key-value table and converts them to typed values.
 * get_setting and set_setting run the SQL. The private helpers above them encode records and text
 * lists as JSON, and flags as the JSON literals true and false. Every getter falls back to a
 * default when its key is missing or its value cannot be read, so reads never return an error;
 * setters return the engine's error. The network and keyword setters filter their input before
 * writing.
 */
#include "db/settings.hpp"

#include <algorithm>

#include "base/unicode_trim.hpp"
#include "base/utf8.hpp"
#include "db/sqlite.hpp"
#include "json/simple_values.hpp"
#include "json/writer.hpp"
#include "models/settings_json.hpp"

namespace db {

namespace {

constexpr std::string_view kQelvoApiKey = "qelvo_api_key";
constexpr std::string_view kScanSettings = "scan_settings";
constexpr std::string_view kScoringWeights = "scoring_weights";
constexpr std::string_view kEnabledNetworks = "enabled_networks";
constexpr std::string_view kMediaBuyerMode = "media_buyer_mode";
constexpr std::string_view kMetaUseDefaults = "meta_use_defaults";
constexpr std::string_view kMetaExtraKeywords = "meta_extra_keywords";

// Applied only by set_meta_extra_keywords: at most 50 keywords, each at most 100 bytes after
// trimming. The limit counts bytes, not characters, so multi-byte letters reach it sooner.
constexpr std::size_t kMaxKeywordBytes = 100;
constexpr std::size_t kMaxKeywords = 50;

constexpr std::string_view kGetSettingSql = "SELECT value FROM settings WHERE key = ?1";
// OR REPLACE overwrites the row that has the same primary key, so each key holds exactly one
// value.
constexpr std::string_view kSetSettingSql =
    "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";

// A stored record, or its defaults when the text is missing or unreadable.
template <class Record>
Record read_record(Connection& conn, std::string_view key) {
  const auto text = get_setting(conn, key);
  // A missing key or a non-text value gives a default-constructed record, and so does a failed
  // JSON read below.
  if (!text) return Record{};
  auto record = json::read<Record>(*text);
  return record ? std::move(*record) : Record{};
}

template <class Record>
DbResult<void> write_record(Connection& conn, std::string_view key, const Record& record) {
  std::string text;
  json::Writer out(text);
  models::serialize(record, out);
  return set_setting(conn, key, text);
}

bool read_flag(Connection& conn, std::string_view key, bool fallback) {
  const auto text = get_setting(conn, key);
  if (!text) return fallback;
  return json::read_bool(*text).value_or(fallback);
}

DbResult<void> write_flag(Connection& conn, std::string_view key, bool flag) {
  // Written as JSON literals so that read_flag can parse them back with json::read_bool.
  return set_setting(conn, key, flag ? "true" : "false");
}

std::optional<std::vector<std::string>> read_texts(Connection& conn, std::string_view key) {
  const auto text = get_setting(conn, key);
  if (!text) return std::nullopt;
  // A missing key gives nullopt, so callers can tell it apart from a stored empty list.
  return json::read_text_list(*text);
}

DbResult<void> write_texts(Connection& conn, std::string_view key,
                           const std::vector<std::string_view>& texts) {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  for (const auto t : texts) out.value(t);
  out.end_array();
  return set_setting(conn, key, text);
}

}  // namespace

std::optional<std::string> get_setting(Connection& conn, std::string_view key) {
  auto stmt = Statement::prepare(conn, kGetSettingSql);
  // A failed prepare, a failed step, no row and a non-text value all read the same as a missing
  // setting.
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  const auto row = stmt->step();
  if (!row || !*row || stmt->kind(0) != ValueKind::Text) return std::nullopt;
  // Bytes written from outside that are not UTF-8 are no text: handed on,
  // they would make invalid JSON of an answer or of a cloud request.
  const std::string_view text = stmt->text(0);
  if (base::check_utf8(text)) return std::nullopt;
  return std::string(text);
}

DbResult<void> set_setting(Connection& conn, std::string_view key, std::string_view value) {
  auto stmt = Statement::prepare(conn, kSetSettingSql);
  if (!stmt) return stmt.error();
  stmt->bind(1, key);
  stmt->bind(2, value);
  return stmt->run();
}

std::optional<std::string> get_qelvo_api_key(Connection& conn) {
  auto key = get_setting(conn, kQelvoApiKey);
  // A stored empty key reads as no key.
  if (key && key->empty()) return std::nullopt;
  return key;
}

DbResult<void> set_qelvo_api_key(Connection& conn, std::string_view key) {
  // NOLINTNEXTLINE(readability-suspicious-call-argument): this key is the setting's value.
  return set_setting(conn, kQelvoApiKey, key);
}

models::ScanSettings get_scan_settings(Connection& conn) {
  return read_record<models::ScanSettings>(conn, kScanSettings);
}

DbResult<void> set_scan_settings(Connection& conn, const models::ScanSettings& settings) {
  return write_record(conn, kScanSettings, settings);
}

models::ScoringWeights get_scoring_weights(Connection& conn) {
  return read_record<models::ScoringWeights>(conn, kScoringWeights);
}

DbResult<void> set_scoring_weights(Connection& conn, const models::ScoringWeights& weights) {
  return write_record(conn, kScoringWeights, weights);
}

std::vector<std::string> get_enabled_networks(Connection& conn) {
  // Example: a missing key enables every known network, while a stored [] enables none.
  if (auto names = read_texts(conn, kEnabledNetworks)) return std::move(*names);
  return {models::KNOWN_NETWORKS.begin(), models::KNOWN_NETWORKS.end()};
}

DbResult<void> set_enabled_networks(Connection& conn, const std::vector<std::string>& names) {
  std::vector<std::string_view> known;
  for (const auto& name : names) {
    // Unknown names are dropped without error; repeated known names are kept as given.
    if (std::ranges::find(models::KNOWN_NETWORKS, name) != models::KNOWN_NETWORKS.end()) {
      known.push_back(name);
    }
  }
  return write_texts(conn, kEnabledNetworks, known);
}

bool get_media_buyer_mode(Connection& conn) {
  return read_flag(conn, kMediaBuyerMode, false);
}

DbResult<void> set_media_buyer_mode(Connection& conn, bool enabled) {
  return write_flag(conn, kMediaBuyerMode, enabled);
}

bool get_meta_use_defaults(Connection& conn) {
  return read_flag(conn, kMetaUseDefaults, true);
}

DbResult<void> set_meta_use_defaults(Connection& conn, bool use_defaults) {
  return write_flag(conn, kMetaUseDefaults, use_defaults);
}

// Only the writer limits length and count; the reader trims what is stored.
std::vector<std::string> get_meta_extra_keywords(Connection& conn) {
  std::vector<std::string> keywords;
  for (const auto& stored :
       read_texts(conn, kMetaExtraKeywords).value_or(std::vector<std::string>{})) {
    // Entries that are only whitespace are dropped after trimming.
    const auto keyword = base::trim_unicode_whitespace(stored);
    if (!keyword.empty()) keywords.emplace_back(keyword);
  }
  return keywords;
}

DbResult<void> set_meta_extra_keywords(Connection& conn, const std::vector<std::string>& keywords) {
  std::vector<std::string_view> kept;
  for (const auto& given : keywords) {
    // The count is checked before the next entry is trimmed, so blank or overlong entries do not
    // count toward the 50 kept.
    if (kept.size() == kMaxKeywords) break;
    const auto keyword = base::trim_unicode_whitespace(given);
    // A keyword over 100 bytes is skipped, not cut short, and later keywords can still be kept.
    if (!keyword.empty() && keyword.size() <= kMaxKeywordBytes) kept.push_back(keyword);
  }
  return write_texts(conn, kMetaExtraKeywords, kept);
}

}  // namespace db
