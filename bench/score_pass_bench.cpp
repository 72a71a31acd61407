// scorer::score_all_ads on 100,000 stored ads against the bare limit of its
// write: one transaction running the same prepared UPDATE with values
// computed beforehand. Goal: the pass within 1.5 x the bare limit.
//
// The store is a real database file in a fresh temporary folder. One pass
// runs before timing, so both benchmarks write the values already stored.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "db/schema.hpp"
#include "db/scoring_rows.hpp"
#include "db/sqlite.hpp"
#include "scorer/score_all.hpp"
#include "support/headlines.hpp"
#include "support/result_line.hpp"
#include "support/temp_dir.hpp"

namespace {

// The number of ads filled. It also sizes the read-back vector and multiplies the items reported
// per iteration.
constexpr std::size_t kAds = 100'000;

// The five score columns in the order read_scores selects them. BM_BareUpdate binds values[0..4]
// as parameters 1 to 5 and the id as 6, so this order must match the placeholders of
// db::kWriteScoresSql.
struct StoredScores {
  std::int64_t id;
  double values[5];
};

// Unwraps a result or throws runtime_error labelled with what and the error's text. For a void
// result it returns nothing. A throw during the Store build inside store() is not caught by the
// benchmark loops.
template <class T, class E>
T need(boost::system::result<T, E> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().text);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The settings that every connection of the service runs first.
constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA busy_timeout=15000;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA cache_size=-8000;"
    "PRAGMA synchronous=NORMAL;";

// The database file in its own temporary folder, with the service's schema
// and connection settings; the connection closes before the folder goes.
class Store {
 public:
  // The steps must run in this order. The settings and migrations come before fill, which needs
  // the ads table. read_scores comes after the first pass, so the bare update rewrites exactly the
  // values the pass stored.
  Store() : conn_(need(db::Connection::open((dir_ / "qelvo_ads.db").string()), "open")) {
    need(conn_.exec(kConnectionSettings), "settings");
    need(db::run_migrations(conn_), "migrations");
    fill();
    need(scorer::score_all_ads(conn_), "first pass");
    scores_ = read_scores();
  }

  db::Connection& connection() { return conn_; }
  const std::vector<StoredScores>& scores() const { return scores_; }

 private:
  // Ads as the scanner leaves them: first seen in the last 60 days, a few
  // interactions, most seen a handful of times.
  void fill() {
    // Fixed seeds (7 for headlines, 11 for the rest) make every run build the same store.
    const auto headlines = bench_support::make_headlines(kAds, 7);
    std::mt19937 rng(11);
    // All 100,000 inserts share one transaction and one prepared statement, which is reset before
    // each row.
    auto transaction = need(db::Transaction::begin(connection()), "begin");
    auto insert =
        need(db::Statement::prepare(connection(),
                                    "INSERT INTO ads (fingerprint, headline, first_seen, "
                                    "like_count, comment_count, share_count, times_seen, "
                                    "longevity_days, lp_has_video, lp_has_form, lp_has_cta) "
                                    "VALUES (?1, ?2, datetime('now', ?3), ?4, ?5, ?6, ?7, "
                                    "?8, ?9, ?10, ?11)"),
             "prepare insert");
    // Up to 60 days, i.e. 5,184,000 seconds. It is bound negated, so 3600 becomes "-3600 seconds",
    // one hour before now.
    std::uniform_int_distribution<int> age_seconds(0, 60 * 24 * 3600);
    // Geometric means are (1 - p) / p: about 199 likes, 19 comments and 9 shares. Seen averages
    // about 2.33, and the 1 added when binding keeps times_seen at least 1.
    std::geometric_distribution<int> likes(0.005), comments(0.05), shares(0.1), seen(0.3);
    std::uniform_real_distribution<double> days(0.0, 60.0);
    std::bernoulli_distribution flag(0.3);
    for (std::size_t i = 0; i < kAds; ++i) {
      insert.reset();
      const std::string fingerprint = std::to_string(i) + "-fp";
      const std::string age = std::to_string(-age_seconds(rng)) + " seconds";
      insert.bind(1, std::string_view(fingerprint));
      insert.bind(2, std::string_view(headlines[i]));
      insert.bind(3, std::string_view(age));
      insert.bind(4, std::int32_t{likes(rng)});
      insert.bind(5, std::int32_t{comments(rng)});
      insert.bind(6, std::int32_t{shares(rng)});
      insert.bind(7, std::int32_t{1 + seen(rng)});
      insert.bind(8, days(rng));
      // Three independent draws, each true 30% of the time.
      insert.bind(9, flag(rng));
      insert.bind(10, flag(rng));
      insert.bind(11, flag(rng));
      need(insert.run(), "insert");
    }
    need(transaction.commit(), "commit");
  }

  std::vector<StoredScores> read_scores() {
    auto query = need(db::Statement::prepare(connection(),
                                             "SELECT id, headline_score, freshness_score, "
                                             "engagement_score, saturation_penalty, total_score "
                                             "FROM ads"),
                      "prepare select");
    std::vector<StoredScores> scores;
    scores.reserve(kAds);
    // step yields true while a row is available. need throws if the engine reports an error.
    while (need(query.step(), "select")) {
      // Column 0 is the id and columns 1 to 5 fill values in select order. Row order does not
      // matter, since the update keys each row by its id.
      StoredScores row{query.integer(0), {}};
      for (int col = 0; col < 5; ++col) row.values[col] = query.real(col + 1);
      scores.push_back(row);
    }
    return scores;
  }

  // dir_ is declared before conn_, so it is created before the file opens and destroyed after the
  // connection.
  testing_support::TempDir dir_;
  db::Connection conn_;
  std::vector<StoredScores> scores_;
};

// A function-local static, built once at the first call, so whichever benchmark runs first pays
// the build before its timing loop. Both benchmarks then share this connection and file.
Store& store() {
  static Store instance;
  return instance;
}

void BM_ScorePass(benchmark::State& state) {
  db::Connection& conn = store().connection();
  for (auto _ : state) {
    auto scored = scorer::score_all_ads(conn);
    // An error is reported through SkipWithError rather than thrown.
    if (!scored) state.SkipWithError(scored.error().text.c_str());
    benchmark::DoNotOptimize(scored);
  }
  // Items are iterations times 100,000, so the reported rate is ads per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAds));
}
// The reported time is wall-clock. That is the figure RatioReporter reads through
// GetAdjustedRealTime.
BENCHMARK(BM_ScorePass)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_BareUpdate(benchmark::State& state) {
  db::Connection& conn = store().connection();
  const auto& scores = store().scores();
  for (auto _ : state) {
    // Deferred mode takes the write lock at the first UPDATE. Preparing inside the loop puts the
    // preparation in the measured time as well.
    auto transaction = need(db::Transaction::begin(conn, db::Transaction::Mode::Deferred), "begin");
    {
      // The block ends the statement's life before the commit.
      auto update = need(db::Statement::prepare(conn, db::kWriteScoresSql), "prepare");
      for (const StoredScores& row : scores) {
        update.reset();
        for (int col = 0; col < 5; ++col) update.bind(col + 1, row.values[col]);
        update.bind(6, row.id);
        need(update.run(), "update");
      }
    }
    need(transaction.commit(), "commit");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAds));
}
BENCHMARK(BM_BareUpdate)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Prints the usual table, then the pass's time over the bare limit.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only RT_Iteration runs are kept, so aggregate rows such as means from repetitions are skipped.
  // Runs are keyed by function name, so a later run of the same function overwrites an earlier
  // one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        // The time is in each benchmark's display unit, milliseconds for both, so the ratio has no
        // unit and the figures print as ms.
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  void print_ratio() const {
    const auto pass = times_.find("BM_ScorePass");
    const auto bare = times_.find("BM_BareUpdate");
    // Returns silently when either benchmark was filtered out, or when the bare time is not
    // positive and the division would fail.
    if (pass == times_.end() || bare == times_.end() || bare->second <= 0.0) return;
    // For example, 420 ms over 300 ms prints 1.40, within the goal.
    std::printf("\npass / bare update: %.2f (goal <= 1.50)\n", pass->second / bare->second);
    bench_support::print_result("pass, without the server / bare",
                                fmt::format("{:.1f} ms / {:.1f} ms", pass->second, bare->second),
                                pass->second / bare->second, "<= 1.50");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// A hand-written main in place of BENCHMARK_MAIN, so the ratio can be printed after every
// benchmark has reported.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Exits with 1 when an argument is left that the library did not recognise.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
