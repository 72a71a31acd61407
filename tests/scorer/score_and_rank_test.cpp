// A whole scoring run and the rank renumbering through the service's pool,
// compared with the plain way of writing them (every row written) on a copy
// of the same store: a few thousand varied ads, rounds with nothing changed
// and rounds where an outside connection changed inputs, scores and ranks,
// deleted and added ads. Columns, ranks and answers must be identical.

#include "scorer/score_and_rank.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/ranks.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "support/literal_scoring.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::query_text;

void exec(db::Connection& conn, const std::string& sql) {
  if (auto done = conn.exec(sql.c_str()); !done) throw std::runtime_error(done.error().text);
}

// SQL literals for each column, rare unreadable values among them. First-seen
// times lie half an hour past a whole number of hours, so that their
// freshness stays the same for the whole test.
class AdMaker {
 public:
  explicit AdMaker(unsigned seed) : rng_(seed), seed_(seed) {}

  // The values of one INSERT, in the order of kInsertAd.
  std::string values(int serial) {
    // One ad in five has nothing but a fingerprint: many equal scores.
    if (chance(0.2)) {
      return fmt::format(
          "('fp{}-{}', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0)", seed_,
          serial);
    }
    return fmt::format("('fp{}-{}', {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {})", seed_, serial,
                       headline(serial), first_seen(), count(), count(), count(),
                       pick({"NULL", "1", "5", "6", "12", "40"}), longevity(), flag(), flag(),
                       flag(), stored_total());
  }

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  std::string pick(std::initializer_list<const char*> choices) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng_);
    return choices.begin()[at];
  }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string headline(int serial) {
    if (chance(0.01)) return "CAST(x'C328' AS TEXT)";
    if (chance(0.01)) return "x'00'";
    if (chance(0.3)) {
      return pick({"NULL", "''", "'Top 10 Tips'", "'Why?'",
                   "'Doctors stunned by this simple trick'",
                   "'Caf\xC3\xA9 M\xC3\xBCller: save $500 before it ends today'"});
    }
    return fmt::format("'Headline {} how to {} now?'", serial % 97, between(1, 2024));
  }

  std::string first_seen() {
    if (chance(0.1)) {
      return pick({"NULL", "''", "'garbage'", "'2024-01-01T10:00:00+02:00'",
                   "'2024-01-01 10:00:00.5'", "x'00'"});
    }
    static constexpr int kHours[] = {0,  3,   5,   6,   12,  23,  24,  30,  71,
                                     72, 100, 167, 168, 500, 719, 720, 2000};
    const int hours = kHours[between(0, static_cast<int>(std::size(kHours)) - 1)];
    return fmt::format("datetime('now', '-{} hours', '-30 minutes')", hours);
  }

  std::string count() {
    if (chance(0.005)) return pick({"'many'", "3000000000", "1.5"});
    if (chance(0.1)) return pick({"NULL", "-50", "2147483647"});
    return std::to_string(between(0, 3) == 0 ? between(0, 20000) : between(0, 30));
  }

  std::string longevity() {
    if (chance(0.005)) return "'long'";
    return pick({"NULL", "0", "3.5", "14", "14.0", "20", "60", "100.0", "-100.0"});
  }

  std::string flag() {
    if (chance(0.005)) return "0.5";
    return pick({"NULL", "0", "1", "7"});
  }

  // Mostly the schema's 0, sometimes what no pass writes.
  std::string stored_total() {
    if (chance(0.9)) return "0";
    return pick({"NULL", "'x'", "1", "-0.0", "2.5"});
  }

  std::mt19937 rng_;
  unsigned seed_;
};

constexpr const char* kInsertAd =
    "INSERT INTO ads (fingerprint, headline, first_seen, like_count, comment_count, share_count, "
    "times_seen, longevity_days, lp_has_video, lp_has_form, lp_has_cta, total_score) VALUES ";

void add_ads(db::Connection& conn, unsigned seed, int count) {
  AdMaker maker(seed);
  exec(conn, "BEGIN");
  for (int i = 0; i < count; ++i) exec(conn, kInsertAd + maker.values(i));
  exec(conn, "COMMIT");
}

// Every row of `ads` in id order, each value with its storage class; reals
// in hexadecimal, so that equal texts mean equal bits.
std::vector<std::string> dump_ads(db::Connection& conn) {
  auto query = db::Statement::prepare(conn, "SELECT * FROM ads ORDER BY id").value();
  std::vector<std::string> rows;
  while (query.step().value()) {
    std::string row;
    for (int col = 0; col < query.column_count(); ++col) {
      switch (query.kind(col)) {
        case db::ValueKind::Real:
          row += fmt::format("{:a}|", query.real(col));
          break;
        case db::ValueKind::Null:
          row += "NULL|";
          break;
        default:
          row += fmt::format("{}:{}|", db::kind_name(query.kind(col)), query.text(col));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void expect_same_rows(db::Connection& ours, db::Connection& plain) {
  const auto got = dump_ads(ours);
  const auto want = dump_ads(plain);
  ASSERT_EQ(got.size(), want.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (++differing <= 3)
      ADD_FAILURE() << "row " << i << "\n ours:  " << got[i] << "\n plain: " << want[i];
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(query_text(ours, "PRAGMA integrity_check"), "ok");
}

// Outside changes between passes, applied alike to both stores.
constexpr const char* kOutsideChanges[] = {
    // Inputs change, so scores and ranks move.
    "UPDATE ads SET like_count = like_count * 3 + 7 WHERE id % 7 = 0 AND typeof(like_count) = "
    "'integer' AND like_count < 100000",
    "UPDATE ads SET lp_has_video = 1 - coalesce(lp_has_video, 0) WHERE id % 9 = 0 AND "
    "typeof(lp_has_video) IN ('integer', 'null')",
    // Stored scores that no pass wrote.
    "UPDATE ads SET total_score = 'text' WHERE id % 11 = 0",
    "UPDATE ads SET headline_score = NULL WHERE id % 13 = 0",
    "UPDATE ads SET freshness_score = freshness_score + 1e-12 WHERE id % 17 = 0",
    "UPDATE ads SET saturation_penalty = -0.0 WHERE id % 43 = 0",
    "UPDATE ads SET engagement_score = 3 WHERE id % 41 = 0",
    // Ranks that no renumbering wrote.
    "UPDATE ads SET rank = NULL WHERE id % 19 = 0",
    "UPDATE ads SET rank = 2.5 WHERE id % 23 = 0",
    "UPDATE ads SET rank = 'r' WHERE id % 29 = 0",
    "UPDATE ads SET rank = rank + 1 WHERE id % 47 = 0",
    "DELETE FROM ads WHERE id % 31 = 0",
    // Readable rows become unreadable, and the other way round.
    "UPDATE ads SET like_count = 'many' WHERE id % 37 = 0",
    "UPDATE ads SET like_count = 5, headline = 'Fixed', lp_has_cta = 1, longevity_days = 2.0, "
    "comment_count = 1, share_count = 1, first_seen = NULL WHERE id % 2 = 0 AND id % 37 <> 0",
};

class ScoreAndRank : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::init_pool(dir_.path().string());
    ASSERT_TRUE(opened) << opened.error();
    pool_ = std::move(*opened);
    auto conn = pool_->get().value();
    db::run_migrations(*conn).value();
    add_ads(*conn, 1, 3000);
    testing_support::copy_database(*conn, plain_);
  }

  // The ads that our store has beyond the plain one's, copied whole: their
  // times, taken from the clock as they were inserted, come along unchanged.
  void copy_new_ads_to_plain() {
    const std::string ours = (dir_.path() / db::kDatabaseFileName).string();
    {
      auto attach = db::Statement::prepare(plain_, "ATTACH DATABASE ?1 AS ours").value();
      attach.bind(1, ours);  // bound without a copy: `ours` outlives the statement
      attach.step().value();
    }
    exec(plain_,
         "INSERT INTO main.ads SELECT * FROM ours.ads "
         "WHERE id > (SELECT coalesce(max(id), 0) FROM main.ads)");
    exec(plain_, "DETACH DATABASE ours");
  }

  // Both stores, after the same changes: the answers and every row alike.
  void score_both() {
    const auto ours = scorer::score_and_rank(*pool_);
    ASSERT_TRUE(ours);
    const auto plain_scored = testing_support::literal_score_all(plain_);
    ASSERT_TRUE(plain_scored) << plain_scored.error().text;
    ASSERT_TRUE(testing_support::literal_update_ranks(plain_));
    EXPECT_EQ(*ours, *plain_scored);
    expect_same_rows(*pool_->get().value(), plain_);
  }

  void rank_both() {
    auto conn = pool_->get().value();
    const auto ours = db::update_ranks(*conn);
    ASSERT_TRUE(ours) << ours.error().text;
    const auto plain_ranked = testing_support::literal_update_ranks(plain_);
    ASSERT_TRUE(plain_ranked) << plain_ranked.error().text;
    EXPECT_EQ(*ours, *plain_ranked);
    expect_same_rows(*conn, plain_);
  }

  void change_both(const std::string& sql) {
    exec(*pool_->get().value(), sql);
    exec(plain_, sql);
  }

  testing_support::TempDir dir_;
  std::unique_ptr<db::DbPool> pool_;
  db::Connection plain_ = testing_support::open_store(dir_, "plain.db");
};

TEST_F(ScoreAndRank, SameAsWritingEveryRow) {
  {
    SCOPED_TRACE("every score changes from the schema's");
    score_both();
  }
  {
    SCOPED_TRACE("nothing changed since");
    score_both();
  }
  for (const char* change : kOutsideChanges) change_both(change);
  {
    auto conn = pool_->get().value();
    add_ads(*conn, 2, 500);
    copy_new_ads_to_plain();
  }
  {
    SCOPED_TRACE("after outside changes and new ads");
    score_both();
  }
  {
    SCOPED_TRACE("ranks alone, nothing changed");
    rank_both();
  }
  change_both("UPDATE ads SET total_score = 3.0 WHERE id % 5 = 0");
  change_both("UPDATE ads SET total_score = NULL WHERE id % 53 = 0");
  change_both("UPDATE ads SET total_score = 'top' WHERE id % 59 = 0");
  {
    SCOPED_TRACE("ranks alone, after scores changed from outside");
    rank_both();
  }
}

// Ids spread over more than a million values: the pass reads its rows in
// several parts side by side, on readers of their own, and must still give
// what the plain way gives.
TEST_F(ScoreAndRank, SameWhenReadInParts) {
  change_both("UPDATE ads SET id = id * 397 + 1000000");
  {
    SCOPED_TRACE("every score changes from the schema's");
    score_both();
  }
  {
    SCOPED_TRACE("nothing changed since");
    score_both();
  }
  for (const char* change : kOutsideChanges) change_both(change);
  {
    SCOPED_TRACE("after outside changes");
    score_both();
  }
  change_both("UPDATE ads SET total_score = 3.0 WHERE id % 5 = 0");
  {
    SCOPED_TRACE("ranks alone, after scores changed from outside");
    rank_both();
  }
}

}  // namespace
