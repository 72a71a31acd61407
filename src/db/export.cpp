#include "db/export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <variant>

#include "db/row_to_ad.hpp"
#include "db/sqlite.hpp"
#include "models/ad.hpp"

namespace db {

namespace {

using models::Ad;

// "SELECT ", the exported columns, then this.
constexpr std::string_view kExportFromSql = " FROM ads ORDER BY total_score DESC LIMIT 10000";
constexpr std::string_view kExportIdsSql =
    "SELECT id FROM ads ORDER BY total_score DESC LIMIT 10000";

// The member a column writes; its type decides how: integers in decimal,
// doubles with one decimal, flags as true or false, absent values empty.
using Field = std::variant<std::int64_t Ad::*, std::int32_t Ad::*, double Ad::*, bool Ad::*,
                           std::optional<std::string> Ad::*, std::optional<std::int32_t> Ad::*>;

struct Column {
  std::string_view name;
  Field field;
};

// The export's columns, in record order; the header record holds the names.
const std::array<Column, 35> kColumns = {{
    {"id", &Ad::id},
    {"headline", &Ad::headline},
    {"advertiser", &Ad::advertiser},
    {"ad_label", &Ad::ad_label},
    {"source_url", &Ad::source_url},
    {"lp_url", &Ad::lp_url},
    {"lp_final_url", &Ad::lp_final_url},
    {"image_url", &Ad::image_url},
    {"video_url", &Ad::video_url},
    {"thumbnail_url", &Ad::thumbnail_url},
    {"total_score", &Ad::total_score},
    {"headline_score", &Ad::headline_score},
    {"engagement_score", &Ad::engagement_score},
    {"image_score", &Ad::image_score},
    {"lp_score", &Ad::lp_score},
    {"network_signal_score", &Ad::network_signal_score},
    {"freshness_score", &Ad::freshness_score},
    {"saturation_penalty", &Ad::saturation_penalty},
    {"velocity_score", &Ad::velocity_score},
    {"multi_network_score", &Ad::multi_network_score},
    {"portfolio_score", &Ad::portfolio_score},
    {"proven_score", &Ad::proven_score},
    {"first_seen", &Ad::first_seen},
    {"last_seen", &Ad::last_seen},
    {"times_seen", &Ad::times_seen},
    {"longevity_days", &Ad::longevity_days},
    {"like_count", &Ad::like_count},
    {"comment_count", &Ad::comment_count},
    {"share_count", &Ad::share_count},
    {"lp_has_video", &Ad::lp_has_video},
    {"lp_has_form", &Ad::lp_has_form},
    {"lp_has_cta", &Ad::lp_has_cta},
    {"lp_cta_text", &Ad::lp_cta_text},
    {"category", &Ad::category},
    {"rank", &Ad::rank},
}};

// A field is quoted only when it holds one of these. (One pass over the
// text: find_first_of would search the set once per character.)
bool needs_quotes(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

// The longest fixed one-decimal text of a double: 309 integer digits, a
// sign, the point and the decimal.
constexpr std::size_t kMaxOneDecimal = 312;

template <class Number>
void append_number(std::string& out, Number value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append(std::string& out, std::int64_t value) {
  append_number(out, value);
}
void append(std::string& out, std::int32_t value) {
  append_number(out, value);
}
void append(std::string& out, bool flag) {
  out += flag ? "true" : "false";
}
// The one-decimal number nearest to the double's exact value, a tie going
// to the even digit (7.25 gives 7.2, while 0.05, a little above its decimal
// text, gives 0.1); never in exponent form.
void append(std::string& out, double value) {
  char text[kMaxOneDecimal + 8];
  out.append(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr);
}
void append(std::string& out, const std::optional<std::int32_t>& value) {
  if (value) append(out, *value);
}
// A text a spreadsheet would run as a formula (ad texts come from whoever
// wrote the ad): it gets a leading single quote, which makes the spreadsheet
// show it as text. Numbers and flags are written elsewhere and never guarded.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

bool starts_like_formula(std::string_view text) {
  return !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
}

void append(std::string& out, std::string_view text) {
  const bool quoted = needs_quotes(text);
  if (quoted) out.push_back('"');
  if (starts_like_formula(text)) out.push_back('\'');
  if (!quoted) {
    out += text;
    return;
  }
  for (std::size_t quote = 0; (quote = text.find('"')) != std::string_view::npos;) {
    out.append(text.substr(0, quote + 1));
    out.push_back('"');
    text.remove_prefix(quote + 1);
  }
  out += text;
  out.push_back('"');
}
void append(std::string& out, const std::optional<std::string>& text) {
  if (text) append(out, std::string_view(*text));
}

}  // namespace

void append_csv_header(std::string& out) {
  for (const auto& column : kColumns) {
    out += column.name;
    out.push_back(',');
  }
  out.back() = '\n';
}

void append_csv_record(std::string& out, const Ad& ad) {
  for (const auto& column : kColumns) {
    std::visit([&](auto member) { append(out, ad.*member); }, column.field);
    out.push_back(',');
  }
  out.back() = '\n';
}

std::string_view csv_columns() {
  // Only the columns written: the others (the scanner's raw record above
  // all) would be read for nothing.
  static const std::string list = [] {
    std::string names;
    for (const auto& column : kColumns) {
      names += column.name;
      names += ", ";
    }
    names.resize(names.size() - 2);
    return names;
  }();
  return list;
}

DbResult<std::vector<std::int64_t>> exported_ids(Connection& conn) {
  auto stmt = Statement::prepare(conn, kExportIdsSql);
  if (!stmt) return stmt.error();
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return ids;
    ids.push_back(stmt->integer(0));
  }
}

DbResult<void> each_exported_ad(Connection& conn, const AdVisitor& visit) {
  std::string sql = "SELECT ";
  sql += csv_columns();
  sql += kExportFromSql;
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return stmt.error();
  const AdColumns columns(*stmt, AdColumns::Absent::Unread);
  Ad ad;  // each row in turn, reusing the texts' storage
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      if (first) return row.error();
      return {};
    }
    if (!*row) return {};
    if (row_into_ad(*stmt, columns, ad)) visit(ad);
  }
}

DbResult<std::string> export_ads_csv(Connection& conn, std::string_view preamble) {
  std::string out(preamble);
  append_csv_header(out);
  auto done = each_exported_ad(conn, [&](const Ad& ad) { append_csv_record(out, ad); });
  if (!done) return done.error();
  return out;
}

}  // namespace db
