#include "db/scoring_rows.hpp"

#include <cstdint>
#include <optional>

#include "db/utf8.hpp"

namespace db {

namespace {

constexpr const char* kScoringRowsSql =
    "SELECT id, headline, first_seen, like_count, comment_count, share_count,\n"
    "       times_seen, longevity_days, lp_has_video, lp_has_form, lp_has_cta\n"
    "FROM ads";

// Column readers: nullopt means the value breaks the reading rules, which
// makes the whole row unreadable. NULL reads as `if_null`.
std::optional<std::int32_t> read_int32(const Statement& row, int col, std::int32_t if_null) {
  switch (row.kind(col)) {
    case ValueKind::Null:
      return if_null;
    case ValueKind::Integer: {
      const std::int64_t value = row.integer(col);
      if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
      return static_cast<std::int32_t>(value);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> read_number(const Statement& row, int col) {
  switch (row.kind(col)) {
    case ValueKind::Null:
      return 0.0;
    case ValueKind::Integer:
      return static_cast<double>(row.integer(col));
    case ValueKind::Real:
      return row.real(col);
    default:
      return std::nullopt;
  }
}

std::optional<bool> read_flag(const Statement& row, int col) {
  switch (row.kind(col)) {
    case ValueKind::Null:
      return false;
    case ValueKind::Integer:
      return row.integer(col) != 0;
    default:
      return std::nullopt;
  }
}

bool read_text(const Statement& row, int col, std::string& out) {
  switch (row.kind(col)) {
    case ValueKind::Null:
      out.clear();
      return true;
    case ValueKind::Text: {
      const std::string_view text = row.text(col);
      if (check_utf8(text)) return false;
      out.assign(text);
      return true;
    }
    default:
      return false;
  }
}

std::optional<ScoringRow> read_row(const Statement& row) {
  if (row.kind(0) != ValueKind::Integer) return std::nullopt;
  ScoringRow ad;
  ad.id = row.integer(0);
  if (!read_text(row, 1, ad.headline) || !read_text(row, 2, ad.first_seen)) return std::nullopt;
  const auto likes = read_int32(row, 3, 0);
  const auto comments = read_int32(row, 4, 0);
  const auto shares = read_int32(row, 5, 0);
  const auto times_seen = read_int32(row, 6, 1);
  const auto longevity_days = read_number(row, 7);
  const auto lp_has_video = read_flag(row, 8);
  const auto lp_has_form = read_flag(row, 9);
  const auto lp_has_cta = read_flag(row, 10);
  if (!likes || !comments || !shares || !times_seen || !longevity_days || !lp_has_video ||
      !lp_has_form || !lp_has_cta) {
    return std::nullopt;
  }
  ad.likes = *likes;
  ad.comments = *comments;
  ad.shares = *shares;
  ad.times_seen = *times_seen;
  ad.longevity_days = *longevity_days;
  ad.lp_has_video = *lp_has_video;
  ad.lp_has_form = *lp_has_form;
  ad.lp_has_cta = *lp_has_cta;
  return ad;
}

}  // namespace

DbResult<std::vector<ScoringRow>> read_scoring_rows(Connection& conn) {
  auto query = Statement::prepare(conn, kScoringRowsSql);
  if (!query) return query.error();
  std::vector<ScoringRow> ads;
  for (;;) {
    const auto row = query->step();
    if (!row || !*row) break;
    if (auto ad = read_row(*query)) ads.push_back(std::move(*ad));
  }
  return ads;
}

DbResult<void> write_scores(Connection& conn, const std::vector<ScoredAd>& scored) {
  auto update = Statement::prepare(conn, kWriteScoresSql);
  if (!update) return update.error();
  for (const ScoredAd& ad : scored) {
    update->reset();
    update->bind(1, ad.hl_score);
    update->bind(2, ad.freshness);
    update->bind(3, ad.engagement);
    update->bind(4, ad.saturation);
    update->bind(5, ad.total);
    update->bind(6, ad.id);
    if (auto done = update->run(); !done) return done.error();
  }
  return {};
}

}  // namespace db
