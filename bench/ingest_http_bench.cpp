// POST /api/ingest end to end: the 3,000-ad body (about 2.07 MB) sent through
// the real server (in-process, on a loopback port, over one kept-alive
// connection) as new ads and as re-sighted ads, against the bare limit timed
// in the same run: the upsert's three prepared statements run per ad in one
// transaction with the ads already in memory (BareUpsert). Goal: the route
// within 1.3 x the bare limit, for new and for re-sighted ads.
//
// For new ads every iteration first empties the store, outside the timing,
// so that the route and the bare loop insert the same ads into an empty
// table. The requests are built once, outside the timing.
//
// The rest splits the route's time: BM_HttpIngest_NoAds posts a body of the
// same size holding no ad (the cost of getting the bytes to the route),
// BM_ReadBody reads the body into its records, BM_UpsertBatch_* stores them.

#include <benchmark/benchmark.h>

#include <cstdio>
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

// A batch without ads, padded with blanks to the size of the sample body.
std::string empty_body() {
  const std::string open = "{\"ads\":[";
  const std::string close = "]}";
  return open + std::string(sample_body().size() - open.size() - close.size(), ' ') + close;
}

std::string ingest_request(const std::string& body) {
  return "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ingest_answer(std::size_t new_count, std::size_t total, std::size_t updated_count) {
  return "{\"new_count\":" + std::to_string(new_count) +
         ",\"total_in_db\":" + std::to_string(total) +
         ",\"updated_count\":" + std::to_string(updated_count) + "}";
}

void count_ads(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_ads().size()));
}

// The service, with one client connection to it.
class Service {
 public:
  Service() : client_(server_.port()) {}

  void clear() { (*server_.state().pool->get().value()).exec("DELETE FROM ads").value(); }

  // Sends the request; false, with the reason set on `state`, unless the
  // answer is `expected`.
  bool post(benchmark::State& state, const std::string& request, const std::string& expected) {
    const auto answer = client_.raw(request);
    if (answer.status == 200 && answer.body == expected) return true;
    const std::string why =
        "unexpected answer: " + std::to_string(answer.status) + " " + answer.body.substr(0, 200);
    state.SkipWithError(why.c_str());
    return false;
  }

 private:
  testing_support::TestServer server_;
  testing_support::HttpClient client_;
};

void BM_HttpIngest_New(benchmark::State& state) {
  Service service;
  const std::string request = ingest_request(sample_body());
  const std::size_t n = sample_ads().size();
  const std::string expected = ingest_answer(n, n, 0);
  for (auto _ : state) {
    state.PauseTiming();
    service.clear();
    state.ResumeTiming();
    if (!service.post(state, request, expected)) break;
  }
  count_ads(state);
  state.counters["body_bytes"] = static_cast<double>(sample_body().size());
}
BENCHMARK(BM_HttpIngest_New)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HttpIngest_Resight(benchmark::State& state) {
  Service service;
  const std::string request = ingest_request(sample_body());
  const std::size_t n = sample_ads().size();
  if (!service.post(state, request, ingest_answer(n, n, 0))) return;
  const std::string expected = ingest_answer(0, n, n);
  for (auto _ : state) {
    if (!service.post(state, request, expected)) break;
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

void BM_HttpIngest_NoAds(benchmark::State& state) {
  Service service;
  const std::string request = ingest_request(empty_body());
  const std::string expected = ingest_answer(0, 0, 0);
  for (auto _ : state) {
    if (!service.post(state, request, expected)) break;
  }
}
BENCHMARK(BM_HttpIngest_NoAds)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadBody(benchmark::State& state) {
  for (auto _ : state) {
    auto batch = json::read<models::IngestBatch>(sample_body());
    if (!batch) state.SkipWithError(batch.error().description.c_str());
    benchmark::DoNotOptimize(batch);
  }
  count_ads(state);
}
BENCHMARK(BM_ReadBody)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
BENCHMARK(BM_UpsertBatch_New)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_UpsertBatch_Resight(benchmark::State& state) {
  ScratchStore store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::upsert_batch(store.conn(), sample_ads()).value());
  }
  count_ads(state);
}
BENCHMARK(BM_UpsertBatch_Resight)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The route's time as: getting the body to the route, reading it, storing
// it, and what is left (counting the store, the answer).
void print_split(const bench_support::RatioReporter& reporter, const char* label, const char* route,
                 const char* upsert) {
  const auto total = reporter.seconds(route);
  const auto transport = reporter.seconds("BM_HttpIngest_NoAds");
  const auto read = reporter.seconds("BM_ReadBody");
  const auto store = reporter.seconds(upsert);
  if (!total || !transport || !read || !store) return;
  std::printf("%s %.1f ms = body to the route %.1f + JSON reading %.1f + upsert %.1f + rest %.1f\n",
              label, *total * 1e3, *transport * 1e3, *read * 1e3, *store * 1e3,
              (*total - *transport - *read - *store) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::RatioReporter reporter;
  if (!bench_support::run_benchmarks(argc, argv, reporter)) return 1;
  const auto time = [&](const char* name) { return reporter.seconds(name); };
  reporter.print_ratio("new ads, HTTP / bare:", time("BM_HttpIngest_New"),
                       time("BM_BareUpsert_New"), 1.3);
  reporter.print_ratio("re-sighted ads, HTTP / bare:", time("BM_HttpIngest_Resight"),
                       time("BM_BareUpsert_Resight"), 1.3);
  print_split(reporter, "new ads:", "BM_HttpIngest_New", "BM_UpsertBatch_New");
  print_split(reporter, "re-sighted ads:", "BM_HttpIngest_Resight", "BM_UpsertBatch_Resight");
  return 0;
}
