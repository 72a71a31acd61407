#include "scorer/score_all.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "db/utf8.hpp"
#include "scorer/headline.hpp"
#include "scorer/scores.hpp"

namespace scorer {

namespace {

constexpr const char* kSelectAds =
    "SELECT id, headline, first_seen, like_count, comment_count, share_count,\n"
    "       times_seen, longevity_days, lp_has_video, lp_has_form, lp_has_cta\n"
    "FROM ads";

constexpr const char* kUpdateScores =
    "UPDATE ads SET headline_score=?1, freshness_score=?2, engagement_score=?3,\n"
    "       saturation_penalty=?4, total_score=?5 WHERE id=?6";

// The columns of one ad that its scores depend on, NULLs already replaced.
struct StoredAd {
  std::int64_t id = 0;
  std::string headline;
  std::string first_seen;
  std::int32_t likes = 0;
  std::int32_t comments = 0;
  std::int32_t shares = 0;
  std::int32_t times_seen = 1;
  double longevity_days = 0.0;
  bool lp_has_video = false;
  bool lp_has_form = false;
  bool lp_has_cta = false;
};

struct ScoredAd {
  std::int64_t id = 0;
  double hl_score = 0.0;
  double freshness = 0.0;
  double engagement = 0.0;
  double saturation = 0.0;
  double total = 0.0;
};

// Column readers: nullopt means the value breaks the reading rules, which
// makes the whole row unreadable. NULL reads as `if_null`.
std::optional<std::int32_t> read_int32(const db::Statement& row, int col, std::int32_t if_null) {
  switch (row.kind(col)) {
    case db::ValueKind::Null:
      return if_null;
    case db::ValueKind::Integer: {
      const std::int64_t value = row.integer(col);
      if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
      return static_cast<std::int32_t>(value);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> read_number(const db::Statement& row, int col) {
  switch (row.kind(col)) {
    case db::ValueKind::Null:
      return 0.0;
    case db::ValueKind::Integer:
      return static_cast<double>(row.integer(col));
    case db::ValueKind::Real:
      return row.real(col);
    default:
      return std::nullopt;
  }
}

std::optional<bool> read_flag(const db::Statement& row, int col) {
  switch (row.kind(col)) {
    case db::ValueKind::Null:
      return false;
    case db::ValueKind::Integer:
      return row.integer(col) != 0;
    default:
      return std::nullopt;
  }
}

bool read_text(const db::Statement& row, int col, std::string& out) {
  switch (row.kind(col)) {
    case db::ValueKind::Null:
      out.clear();
      return true;
    case db::ValueKind::Text: {
      const std::string_view text = row.text(col);
      if (db::check_utf8(text)) return false;
      out.assign(text);
      return true;
    }
    default:
      return false;
  }
}

std::optional<StoredAd> read_ad(const db::Statement& row) {
  if (row.kind(0) != db::ValueKind::Integer) return std::nullopt;
  StoredAd ad;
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

// Unreadable rows are skipped. An engine error while stepping ends the
// reading as if the table ended there; only a failure to prepare is an error.
db::DbResult<std::vector<StoredAd>> read_ads(db::Connection& conn) {
  auto query = db::Statement::prepare(conn, kSelectAds);
  if (!query) return query.error();
  std::vector<StoredAd> ads;
  for (;;) {
    const auto row = query->step();
    if (!row || !*row) break;
    if (auto ad = read_ad(*query)) ads.push_back(std::move(*ad));
  }
  return ads;
}

ScoredAd score_ad(const StoredAd& ad) {
  ScoredAd scored;
  scored.id = ad.id;
  scored.hl_score = analyze_headline(ad.headline).score;
  scored.freshness = ad.first_seen.empty() ? 5.0 : calc_freshness(ad.first_seen);
  scored.engagement = calc_engagement(ad.likes, ad.comments, ad.shares);
  scored.saturation = calc_saturation(ad.times_seen, ad.longevity_days);
  double lp_score = 0.0;
  if (ad.lp_has_video) lp_score += 3.0;
  if (ad.lp_has_form) lp_score += 3.0;
  if (ad.lp_has_cta) lp_score += 2.0;
  // Summed left to right in this order; longevity counts up to 50 days.
  const double total = 0.25 * scored.hl_score + 0.2 * scored.freshness + 0.2 * scored.engagement +
                       0.15 * lp_score + 0.1 * std::min(0.1 * ad.longevity_days, 5.0) -
                       0.1 * scored.saturation;
  scored.total = std::fmax(total, 0.0);
  return scored;
}

// The pattern searches make scoring the costly step, so it runs on every
// core; each result lands at its ad's index, keeping the read order.
std::vector<ScoredAd> score_in_parallel(const std::vector<StoredAd>& ads) {
  std::vector<ScoredAd> scored(ads.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ads.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        scored[i] = score_ad(ads[i]);
                      }
                    });
  return scored;
}

// One prepared UPDATE reused for every ad. The statement is finalized when
// this returns, before the caller commits or rolls back.
db::DbResult<void> write_scores(db::Connection& conn, const std::vector<ScoredAd>& scored) {
  auto update = db::Statement::prepare(conn, kUpdateScores);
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

}  // namespace

boost::system::result<std::uint64_t, db::DbError> score_all_ads(db::Connection& conn) {
  // Read everything first: the write transaction starts only after the
  // query is done and scoring has finished.
  auto ads = read_ads(conn);
  if (!ads) return ads.error();
  const std::vector<ScoredAd> scored = score_in_parallel(*ads);

  // Deferred: the write lock is taken by the first UPDATE. Any return before
  // commit() rolls the whole pass back.
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Deferred);
  if (!transaction) return transaction.error();
  if (auto written = write_scores(conn, scored); !written) return written.error();
  if (auto committed = transaction->commit(); !committed) return committed.error();
  return scored.size();
}

}  // namespace scorer
