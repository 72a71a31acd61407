// Reading an ingest body: the full batch of 3,000 ads (about 2 MB, the size
// limit of the route) into an IngestBatch, and the same body refused for a
// fault in its last ad, where locating the fault walks the text once more.

#include <benchmark/benchmark.h>

#include <string>

#include "models/ingest_json.hpp"
#include "support/sample_ads.hpp"

namespace {

const std::string& batch_body() {
  static const std::string body = bench_support::ingest_body(bench_support::make_sample_ads());
  return body;
}

void BM_ReadIngestBatch(benchmark::State& state) {
  const std::string& body = batch_body();
  for (auto _ : state) {
    auto batch = json::read<models::IngestBatch>(body);
    if (!batch) state.SkipWithError(batch.error().description.c_str());
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadIngestBatch)->Unit(benchmark::kMillisecond);

void BM_RefuseIngestBatch(benchmark::State& state) {
  std::string body = batch_body();
  body.replace(body.rfind(R"("like_count":)"), 13, R"("like_count":"x",)");
  for (auto _ : state) {
    auto batch = json::read<models::IngestBatch>(body);
    if (batch) state.SkipWithError("accepted");
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RefuseIngestBatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
