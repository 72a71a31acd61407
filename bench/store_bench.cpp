// The ingest path of the store: a batch of realistic ads stored as new ads,
// then the same batch re-sighted. "BareLoop" is the floor: the upsert's three
// statements prepared once and run per ad in one transaction, with the values
// already in memory and nothing else; "UpsertBatch" is db::upsert_batch on
// the same ads. BM_GetAds reads the stored batch back through the row
// mapping.

#include <benchmark/benchmark.h>

#include <vector>

#include "db/ads.hpp"
#include "db/upsert.hpp"
#include "support/bare_upsert.hpp"
#include "support/sample_ads.hpp"
#include "support/scratch_store.hpp"

namespace {

using bench_support::BareUpsert;
using bench_support::ScratchStore;
using models::IngestAd;

const std::vector<IngestAd>& sample_ads() {
  static const auto ads = bench_support::make_sample_ads();
  return ads;
}

void count_ads(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_ads().size()));
}

void BM_BareLoop_New(benchmark::State& state) {
  ScratchStore store;
  BareUpsert loop(store.conn());
  for (auto _ : state) {
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    loop.run(sample_ads());
  }
  count_ads(state);
  state.counters["body_bytes"] =
      static_cast<double>(bench_support::ingest_body(sample_ads()).size());
}

void BM_BareLoop_Resight(benchmark::State& state) {
  ScratchStore store;
  BareUpsert loop(store.conn());
  loop.run(sample_ads());
  for (auto _ : state) loop.run(sample_ads());
  count_ads(state);
}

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

void BM_UpsertBatch_Resight(benchmark::State& state) {
  ScratchStore store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::upsert_batch(store.conn(), sample_ads()).value());
  }
  count_ads(state);
}

// Reading the stored batch back as Ad records, as the ad list does.
void BM_GetAds(benchmark::State& state) {
  ScratchStore store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        db::get_ads(store.conn(), "score", std::nullopt, sample_ads().size(), 0).value());
  }
  count_ads(state);
}

BENCHMARK(BM_BareLoop_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop_Resight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertBatch_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertBatch_Resight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
