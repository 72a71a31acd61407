/*
 * Reads the scoring pass's inputs from ads, finds which computed scores differ from the stored
 * ones, and writes them back. Each row from prepare_scoring_rows has eleven input columns, which
 * read_scoring_row turns into a ScoringRow, and five stored scores, which read_stored turns into
 * ScoreColumns. read_scoring_rows fills a caller's buffer batch by batch. changed_scores walks a
 * second, id-ordered query alongside the caller's ascending list in a single merge pass, and
 * write_scores runs one prepared UPDATE per entry. data_version lets a caller tell whether another
 * connection committed between its read and its write.
 */
#include "db/scoring_rows.hpp"

#include <bit>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace db {

namespace {

// The eleven columns that scoring reads come first; the five stored scores
// follow in the order of the UPDATE's parameters.
constexpr const char* kScoringRowsSql =
    "SELECT id, headline, first_seen, like_count, comment_count, share_count,\n"
    "       times_seen, longevity_days, lp_has_video, lp_has_form, lp_has_cta,\n"
    "       headline_score, freshness_score, engagement_score, saturation_penalty, total_score\n"
    "FROM ads";
// Keep this column list identical to kScoringRowsSql: read_scoring_row and kFirstStoredScore
// address columns by position.
constexpr const char* kScoringRowsBetweenSql =
    "SELECT id, headline, first_seen, like_count, comment_count, share_count,\n"
    "       times_seen, longevity_days, lp_has_video, lp_has_form, lp_has_cta,\n"
    "       headline_score, freshness_score, engagement_score, saturation_penalty, total_score\n"
    "FROM ads WHERE id BETWEEN ?1 AND ?2";
// Column 11 is headline_score, the first of the five stored scores, right after input columns 0 to
// 10.
constexpr int kFirstStoredScore = 11;

// Sorted by id so that changed_scores can merge it with its ascending input.
constexpr const char* kStoredScoresSql =
    "SELECT id, headline_score, freshness_score, engagement_score, saturation_penalty,\n"
    "       total_score\n"
    "FROM ads ORDER BY id";

constexpr const char* kDataVersionSql = "PRAGMA data_version";

// Column readers: nullopt means the value breaks the reading rules, which
// makes the whole row unreadable. NULL reads as `if_null`.
std::optional<std::int32_t> read_int32(const Statement& row, int col, std::int32_t if_null) {
  switch (row.kind(col)) {
    case ValueKind::Null:
      return if_null;
    case ValueKind::Integer: {
      const std::int64_t value = row.integer(col);
      // Example: 3000000000 is above INT32_MAX (2147483647), so the value makes the row unreadable
      // instead of being truncated.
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
      // Used only for longevity_days, so NULL reads as 0.0, that column's default.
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
      // NULL reads as false, matching the DEFAULT 0 of the three flag columns.
      return false;
    case ValueKind::Integer:
      return row.integer(col) != 0;
    default:
      return std::nullopt;
  }
}

bool read_text(const Statement& row, int col, std::string& out) {
  switch (row.kind(col)) {
    // A NULL headline or first_seen reads as empty text, which clears whatever a reused ScoringRow
    // held.
    case ValueKind::Null:
      out.clear();
      return true;
    case ValueKind::Text: {
      const std::string_view text = row.text(col);
      // Any result from check_utf8 describes bad bytes, so a truthy result makes the row
      // unreadable.
      if (base::check_utf8(text)) return false;
      out.assign(text);
      return true;
    }
    default:
      return false;
  }
}

// The five REAL values from column `first` on, or nullopt.
std::optional<ScoreColumns> read_stored(const Statement& row, int first) {
  // An INTEGER, NULL or text value in any of the five columns gives nullopt, and changed_scores
  // counts that as a difference.
  for (int col = first; col < first + 5; ++col) {
    if (row.kind(col) != ValueKind::Real) return std::nullopt;
  }
  return ScoreColumns{row.real(first), row.real(first + 1), row.real(first + 2),
                      row.real(first + 3), row.real(first + 4)};
}

}  // namespace

bool same_bits(const ScoreColumns& a, const ScoreColumns& b) {
  // Compares bit patterns, not values. 0.0 and -0.0 count as different, and a NaN counts as equal
  // to a NaN with the same bits.
  return std::bit_cast<std::uint64_t>(a.hl_score) == std::bit_cast<std::uint64_t>(b.hl_score) &&
         std::bit_cast<std::uint64_t>(a.freshness) == std::bit_cast<std::uint64_t>(b.freshness) &&
         std::bit_cast<std::uint64_t>(a.engagement) == std::bit_cast<std::uint64_t>(b.engagement) &&
         std::bit_cast<std::uint64_t>(a.saturation) == std::bit_cast<std::uint64_t>(b.saturation) &&
         std::bit_cast<std::uint64_t>(a.total) == std::bit_cast<std::uint64_t>(b.total);
}

bool read_scoring_row(const Statement& row, ScoringRow& into) {
  // A non-integer id rejects the row before anything in `into` is touched.
  if (row.kind(0) != ValueKind::Integer) return false;
  into.id = row.integer(0);
  if (!read_text(row, 1, into.headline) || !read_text(row, 2, into.first_seen)) return false;
  // All eight reads finish before any field is stored, so a failure here leaves these fields of
  // `into` unchanged. The id and texts above have already been overwritten.
  const auto likes = read_int32(row, 3, 0);
  const auto comments = read_int32(row, 4, 0);
  const auto shares = read_int32(row, 5, 0);
  // times_seen reads NULL as 1, its column default; the three counts read NULL as 0.
  const auto times_seen = read_int32(row, 6, 1);
  const auto longevity_days = read_number(row, 7);
  const auto lp_has_video = read_flag(row, 8);
  const auto lp_has_form = read_flag(row, 9);
  const auto lp_has_cta = read_flag(row, 10);
  if (!likes || !comments || !shares || !times_seen || !longevity_days || !lp_has_video ||
      !lp_has_form || !lp_has_cta) {
    return false;
  }
  into.likes = *likes;
  into.comments = *comments;
  into.shares = *shares;
  into.times_seen = *times_seen;
  into.longevity_days = *longevity_days;
  into.lp_has_video = *lp_has_video;
  into.lp_has_form = *lp_has_form;
  into.lp_has_cta = *lp_has_cta;
  return true;
}

DbResult<Statement> prepare_scoring_rows(Connection& conn) {
  return Statement::prepare(conn, kScoringRowsSql);
}

DbResult<Statement> prepare_scoring_rows(Connection& conn, std::int64_t first, std::int64_t last) {
  auto query = Statement::prepare(conn, kScoringRowsBetweenSql);
  if (!query) return query.error();
  query->bind(1, first);
  query->bind(2, last);
  return query;
}

DbResult<std::size_t> read_scoring_rows(Statement& query, std::span<ReadAd> ads) {
  std::size_t filled = 0;
  // Stops as soon as the span is full, without stepping further, so the next call continues with
  // the following row.
  while (filled < ads.size()) {
    const auto row = query.step();
    if (!row) return row.error();
    if (!*row) break;
    ReadAd& ad = ads[filled];
    // An unreadable row does not use up its slot. The slot may hold partial data until the next
    // readable row overwrites it.
    if (!read_scoring_row(query, ad.row)) continue;
    ad.stored = read_stored(query, kFirstStoredScore);
    ++filled;
  }
  return filled;
}

DbResult<std::int64_t> data_version(Connection& conn) {
  auto pragma = Statement::prepare(conn, kDataVersionSql);
  if (!pragma) return pragma.error();
  auto row = pragma->step();
  if (!row) return row.error();
  // A step that yields no row gives 0.
  return *row ? pragma->integer(0) : 0;
}

DbResult<std::vector<ScoredAd>> changed_scores(Connection& conn,
                                               const std::vector<ScoredAd>& computed) {
  auto query = Statement::prepare(conn, kStoredScoresSql);
  if (!query) return query.error();
  std::vector<ScoredAd> changed;
  // Merge example: with computed ids 2, 5, 9 and stored ids 2, 3, 9, id 2 is compared and stored
  // id 3 is skipped because next is at 5. At stored id 9, next moves past 5 and 9 is compared.
  auto next = computed.begin();
  // Once computed is used up, the loop ends and later stored rows are never stepped.
  while (next != computed.end()) {
    const auto row = query->step();
    if (!row) return row.error();
    if (!*row) break;
    if (query->kind(0) != ValueKind::Integer) continue;
    const std::int64_t id = query->integer(0);
    while (next != computed.end() && next->id < id) ++next;  // deleted since the read
    if (next == computed.end() || next->id != id) continue;  // stored since the read
    const auto stored = read_stored(*query, 1);
    // Stored scores that are not all REAL count as changed, so they are rewritten.
    if (!stored || !same_bits(*stored, next->scores)) changed.push_back(*next);
    ++next;
  }
  return changed;
}

DbResult<void> write_scores(Connection& conn, std::span<const ScoredAd> scored) {
  auto update = Statement::prepare(conn, kWriteScoresSql);
  if (!update) return update.error();
  for (const ScoredAd& ad : scored) {
    // reset lets the single prepared statement run again, and all six parameters are rebound for
    // each entry.
    update->reset();
    update->bind(1, ad.scores.hl_score);
    update->bind(2, ad.scores.freshness);
    update->bind(3, ad.scores.engagement);
    update->bind(4, ad.scores.saturation);
    update->bind(5, ad.scores.total);
    update->bind(6, ad.id);
    // The first failing UPDATE stops the loop. Rows updated before it remain in the caller's
    // transaction until that transaction commits or rolls back.
    if (auto done = update->run(); !done) return done.error();
  }
  return {};
}

}  // namespace db
