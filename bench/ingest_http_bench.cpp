// POST /api/ingest end to end: the 3,000-ad body (about 2.07 MB) sent through
// the real server (in-process, on a loopback port, over one kept-alive
// connection) as new ads and as re-sighted ads, against the bare limit timed
// in the same run: the upsert's three prepared statements run per ad in one
// transaction with the ads already in memory (BareUpsert). Goal: the route
// within 1.3 x the bare limit, for new and for re-sighted ads.
//
// For new ads every iteration first empties the store, outside the timing,
// so the route and the bare loop insert the same ads into an empty table.
// BM_ReadBody and BM_UpsertBatch_* time the route's two big steps alone, to
// show where the rest of its time goes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/upsert.hpp"
#include "models/ingest_json.hpp"
#include "support/bare_upsert.hpp"
#include "support/http_client.hpp"
#include "support/ratio_reporter.hpp"
#include "support/sample_ads.hpp"
#include "support/scratch_store.hpp"
#include "support/test_server.hpp"

namespace {

using bench_support::BareUpsert;
using bench_support::ScratchStore;
using models::IngestAd;

const std::vector<IngestAd>& sample_ads() {
  static const auto ads = bench_support::make_sample_ads();
  return ads;
}

const std::string& sample_body() {
  static const std::string body = bench_support::ingest_body(sample_ads());
  return body;
}

std::string expected_answer(std::size_t new_count, std::size_t updated_count) {
  return "{\"new_count\":" + std::to_string(new_count) +
         ",\"total_in_db\":" + std::to_string(sample_ads().size()) +
         ",\"updated_count\":" + std::to_string(updated_count) + "}";
}

void count_ads(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_ads().size()));
}

// The service with one client connection to it.
class Service {
 public:
  Service() : client_(server_.port()) {}

  void clear() { (**server_.state().pool->get()).exec("DELETE FROM ads").value(); }

  // Posts the sample body; false (with the reason set on `state`) unless
  // the answer is the one expected.
  bool ingest(benchmark::State& state, const std::string& expected) {
    const auto answer = client_.post_json("/api/ingest", sample_body());
    if (answer.status == 200 && answer.body == expected) return true;
    state.SkipWithError(("unexpected answer: " + std::to_string(answer.status) + " " +
                         answer.body.substr(0, 200))
                            .c_str());
    return false;
  }

 private:
  testing_support::TestServer server_;
  testing_support::HttpClient client_;
};

void BM_HttpIngest_New(benchmark::State& state) {
  Service service;
  const std::string expected = expected_answer(sample_ads().size(), 0);
  for (auto _ : state) {
    state.PauseTiming();
    service.clear();
    state.ResumeTiming();
    if (!service.ingest(state, expected)) break;
  }
  count_ads(state);
  state.counters["body_bytes"] = static_cast<double>(sample_body().size());
}
BENCHMARK(BM_HttpIngest_New)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HttpIngest_Resight(benchmark::State& state) {
  Service service;
  if (!service.ingest(state, expected_answer(sample_ads().size(), 0))) return;
  const std::string expected = expected_answer(0, sample_ads().size());
  for (auto _ : state) {
    if (!service.ingest(state, expected)) break;
  }
  count_ads(state);
}
BENCHMARK(BM_HttpIngest_Resight)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareUpsert_New(benchmark::State& state) {
  ScratchStore store;
  BareUpsert loop(store.conn());
  for (auto _ : state) {
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    loop.run(sample_ads());
  }
  count_ads(state);
}
BENCHMARK(BM_BareUpsert_New)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareUpsert_Resight(benchmark::State& state) {
  ScratchStore store;
  BareUpsert loop(store.conn());
  loop.run(sample_ads());
  for (auto _ : state) loop.run(sample_ads());
  count_ads(state);
}
BENCHMARK(BM_BareUpsert_Resight)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadBody(benchmark::State& state) {
  for (auto _ : state) {
    auto batch = json::read<models::IngestBatch>(sample_body());
    if (!batch) state.SkipWithError(batch.error().description.c_str());
    benchmark::DoNotOptimize(batch);
  }
  count_ads(state);
}
BENCHMARK(BM_ReadBody)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UpsertBatch_New(benchmark::State& state) {
  ScratchStore store;
  for (auto _ : state) {
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(db::upsert_batch(store.conn(), sample_ads()).value());
  }
  count_ads(state);
}
BENCHMARK(BM_UpsertBatch_New)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_UpsertBatch_Resight(benchmark::State& state) {
  ScratchStore store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::upsert_batch(store.conn(), sample_ads()).value());
  }
  count_ads(state);
}
BENCHMARK(BM_UpsertBatch_Resight)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bench_support::RatioReporter reporter;
  if (!bench_support::run_benchmarks(argc, argv, reporter)) return 1;
  const auto time = [&](const char* name) { return reporter.seconds(name); };
  reporter.print_ratio("new ads, HTTP / bare:", time("BM_HttpIngest_New"),
                       time("BM_BareUpsert_New"), 1.3);
  reporter.print_ratio("re-sighted ads, HTTP / bare:", time("BM_HttpIngest_Resight"),
                       time("BM_BareUpsert_Resight"), 1.3);
  return 0;
}
