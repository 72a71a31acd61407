// The two halves of the ad list route on a stored batch of realistic ads:
// reading them back through the row mapping (db::get_ads with the default
// order), and writing them as the answer's JSON array (models::serialize).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/ads.hpp"
#include "db/upsert.hpp"
#include "json/writer.hpp"
#include "support/sample_ads.hpp"
#include "support/scratch_store.hpp"

namespace {

const std::vector<models::IngestAd>& sample_ads() {
  static const auto ads = bench_support::make_sample_ads();
  return ads;
}

void BM_GetAds(benchmark::State& state) {
  bench_support::ScratchStore store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        db::get_ads(store.conn(), "score", std::nullopt, sample_ads().size(), 0).value());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_ads().size()));
}

void BM_WriteAdsJson(benchmark::State& state) {
  bench_support::ScratchStore store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  const auto ads = db::get_ads(store.conn(), "score", std::nullopt, sample_ads().size(), 0).value();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::Writer writer(out);
    writer.begin_array();
    for (const models::Ad& ad : ads) models::serialize(ad, writer);
    writer.end_array();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ads.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

BENCHMARK(BM_GetAds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAdsJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
