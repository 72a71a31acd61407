// Reading a stored batch of realistic ads back through the row mapping, as
// the ad list route does: db::get_ads with the default order.

#include <benchmark/benchmark.h>

#include <vector>

#include "db/ads.hpp"
#include "db/upsert.hpp"
#include "support/sample_ads.hpp"
#include "support/scratch_store.hpp"

namespace {

void BM_GetAds(benchmark::State& state) {
  static const auto ads = bench_support::make_sample_ads();
  bench_support::ScratchStore store;
  db::upsert_batch(store.conn(), ads).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        db::get_ads(store.conn(), "score", std::nullopt, ads.size(), 0).value());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ads.size()));
}

BENCHMARK(BM_GetAds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
