// POST /api/score-all end to end on 100,000 stored ads, through the real
// server (in-process, on a loopback port, over one kept-alive connection),
// against the bare limit of the pass's write timed in the same run: one
// transaction running the pass's prepared UPDATE for every ad with the
// values computed beforehand. Goal: the pass within 1.5 x the bare limit.
//
// After the pass the route renumbers the ranks of every ad, which the bare
// limit does not cover; POST /api/update-ranks times that step alone on the
// same store, so the pass is reported both with it (the whole route) and
// without it (the route minus the ranks, and scorer::score_all_ads called
// directly on a connection of the server's pool).
//
// The store is filled once, before the first timing, and scored once, so
// that every figure writes the values already stored.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/scoring_rows.hpp"
#include "db/sqlite.hpp"
#include "scorer/score_all.hpp"
#include "support/http_client.hpp"
#include "support/ratio_reporter.hpp"
#include "support/result_line.hpp"
#include "support/scoring_store.hpp"
#include "support/test_server.hpp"

namespace {

constexpr std::size_t kAds = 100'000;

// The pass's UPDATE, as the scorer runs it.
class Service {
 public:
  Service() : client_(server_.port()) {
    auto conn = borrow();
    bench_support::fill_scoring_store(*conn, kAds);
    scorer::score_all_ads(*conn).value();
    scores_ = bench_support::read_stored_scores(*conn);
  }

  db::DbConnection borrow() { return server_.state().pool->get().value(); }
  const std::vector<bench_support::StoredScores>& scores() const { return scores_; }

  // Posts to `target`; false, with the reason set on `state`, unless the
  // answer is `expected`.
  bool post(benchmark::State& state, const std::string& target, const std::string& expected) {
    const auto answer = client_.request("POST", target);
    if (answer.status == 200 && answer.body == expected) return true;
    const std::string why = target + ": " + std::to_string(answer.status) + " " + answer.body;
    state.SkipWithError(why.c_str());
    return false;
  }

 private:
  testing_support::TestServer server_;
  testing_support::HttpClient client_;
  std::vector<bench_support::StoredScores> scores_;
};

Service& service() {
  static Service instance;
  return instance;
}

void count_ads(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAds));
}

void BM_HttpScoreAll(benchmark::State& state) {
  Service& server = service();
  const std::string expected = R"({"scored":)" + std::to_string(kAds) + R"(,"status":"ok"})";
  for (auto _ : state) {
    if (!server.post(state, "/api/score-all", expected)) break;
  }
  count_ads(state);
}
BENCHMARK(BM_HttpScoreAll)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_HttpUpdateRanks(benchmark::State& state) {
  Service& server = service();
  const std::string expected = R"({"updated":)" + std::to_string(kAds) + "}";
  for (auto _ : state) {
    if (!server.post(state, "/api/update-ranks", expected)) break;
  }
  count_ads(state);
}
BENCHMARK(BM_HttpUpdateRanks)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ScorePass(benchmark::State& state) {
  auto conn = service().borrow();
  for (auto _ : state) {
    auto scored = scorer::score_all_ads(*conn);
    if (!scored) state.SkipWithError(scored.error().text.c_str());
    benchmark::DoNotOptimize(scored);
  }
  count_ads(state);
}
BENCHMARK(BM_ScorePass)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_BareUpdate(benchmark::State& state) {
  auto conn = service().borrow();
  const auto& scores = service().scores();
  for (auto _ : state) {
    auto transaction = db::Transaction::begin(*conn, db::Transaction::Mode::Deferred).value();
    {
      auto update = db::Statement::prepare(*conn, db::kWriteScoresSql).value();
      for (const auto& row : scores) {
        update.reset();
        for (int col = 0; col < 5; ++col) update.bind(col + 1, row.values[col]);
        update.bind(6, row.id);
        update.run().value();
      }
    }
    transaction.commit().value();
  }
  count_ads(state);
}
BENCHMARK(BM_BareUpdate)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  bench_support::RatioReporter reporter;
  if (!bench_support::run_benchmarks(argc, argv, reporter)) return 1;
  const auto route = reporter.seconds("BM_HttpScoreAll");
  const auto ranks = reporter.seconds("BM_HttpUpdateRanks");
  const auto bare = reporter.seconds("BM_BareUpdate");
  std::optional<double> route_without_ranks;
  if (route && ranks) route_without_ranks = *route - *ranks;
  reporter.print_ratio("pass, route minus update-ranks / bare:", route_without_ranks, bare, 1.5);
  reporter.print_ratio(
      "pass, called on a pooled connection / bare:", reporter.seconds("BM_ScorePass"), bare, 1.5);
  // The goal is the pass's: renumbering the ranks is not part of it.
  if (route && bare) {
    std::printf("%-48s %6.2f  (no goal)\n", "whole route (pass + ranks) / bare:", *route / *bare);
    bench_support::print_result("whole route (pass + ranks) / bare",
                                fmt::format("{:.1f} ms / {:.1f} ms", *route * 1e3, *bare * 1e3),
                                *route / *bare, "-");
  }
  return 0;
}
