// The dashboard's two large reads end to end on a store of 100,000 scored
// ads, through the real server (in-process, on a loopback port, over one
// kept-alive connection), against the sqlite3 command-line tool giving the
// same rows on the same database file, its output read through a pipe:
//
// - GET /api/export (10,000 ads as CSV) against
//   sqlite3 -csv -header with the export's 35 columns;
// - GET /api/ads?limit=2000 against sqlite3 -json with the route's query;
//
// each plain, and with Accept-Encoding gzip against the tool piped into
// gzip -1. Goal: the service answers faster than the tool on all four.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/ads.hpp"
#include "db/pool.hpp"
#include "db/schema.hpp"
#include "scorer/score_all.hpp"
#include "support/http_client.hpp"
#include "support/pipeline.hpp"
#include "support/ratio_reporter.hpp"
#include "support/scoring_store.hpp"
#include "support/test_server.hpp"

namespace {

constexpr std::size_t kAds = 100'000;

constexpr const char* kExportQuery =
    "SELECT id, headline, advertiser, ad_label, source_url, lp_url, lp_final_url, image_url, "
    "video_url, thumbnail_url, total_score, headline_score, engagement_score, image_score, "
    "lp_score, network_signal_score, freshness_score, saturation_penalty, velocity_score, "
    "multi_network_score, portfolio_score, proven_score, first_seen, last_seen, times_seen, "
    "longevity_days, like_count, comment_count, share_count, lp_has_video, lp_has_form, "
    "lp_has_cta, lp_cta_text, category, rank FROM ads ORDER BY total_score DESC LIMIT 10000";
constexpr const char* kAdsQuery = "SELECT * FROM ads ORDER BY total_score DESC LIMIT 2000 OFFSET 0";

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kPlain;
const Headers kGzip = {{"Accept-Encoding", "gzip"}};

class Service {
 public:
  Service() : client_(server_.port()) {
    auto conn = server_.state().pool->get().value();
    bench_support::fill_scoring_store(*conn, kAds);
    scorer::score_all_ads(*conn).value();
    db::update_ranks(*conn).value();
    // The tool opens the file afresh each time: leave it no journal to replay.
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE)").value();
  }

  std::string database() const { return (server_.data_dir() / db::kDatabaseFileName).string(); }

  // The body of a GET answered 200; empty, with the reason set on `state`,
  // otherwise.
  std::string get(benchmark::State& state, const std::string& target, const Headers& headers) {
    auto answer = client_.request("GET", target, headers);
    if (answer.status == 200 && !answer.body.empty()) return std::move(answer.body);
    state.SkipWithError((target + ": " + std::to_string(answer.status)).c_str());
    return {};
  }

 private:
  testing_support::TestServer server_;
  testing_support::HttpClient client_;
};

Service& service() {
  static Service instance;
  return instance;
}

void time_route(benchmark::State& state, const std::string& target, const Headers& headers) {
  Service& server = service();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = server.get(state, target, headers).size();
    if (bytes == 0) break;
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

// `options` come between the program and the database file.
void time_tool(benchmark::State& state, std::vector<std::string> options, const char* query,
               bool gzip) {
  std::vector<std::string> tool = {"sqlite3"};
  tool.insert(tool.end(), options.begin(), options.end());
  tool.push_back(service().database());
  tool.push_back(query);
  std::vector<std::vector<std::string>> pipeline = {tool};
  if (gzip) pipeline.push_back({"gzip", "-1"});
  std::size_t bytes = 0;
  for (auto _ : state) bytes = bench_support::run_pipeline(pipeline).size();
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_HttpExport(benchmark::State& state) {
  time_route(state, "/api/export", kPlain);
}
void BM_ToolExport(benchmark::State& state) {
  time_tool(state, {"-csv", "-header"}, kExportQuery, false);
}
void BM_HttpExportGzip(benchmark::State& state) {
  time_route(state, "/api/export", kGzip);
}
void BM_ToolExportGzip(benchmark::State& state) {
  time_tool(state, {"-csv", "-header"}, kExportQuery, true);
}
void BM_HttpAds(benchmark::State& state) {
  time_route(state, "/api/ads?limit=2000", kPlain);
}
void BM_ToolAds(benchmark::State& state) {
  time_tool(state, {"-json"}, kAdsQuery, false);
}
void BM_HttpAdsGzip(benchmark::State& state) {
  time_route(state, "/api/ads?limit=2000", kGzip);
}
void BM_ToolAdsGzip(benchmark::State& state) {
  time_tool(state, {"-json"}, kAdsQuery, true);
}

BENCHMARK(BM_HttpExport)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ToolExport)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HttpExportGzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ToolExportGzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HttpAds)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ToolAds)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HttpAdsGzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ToolAdsGzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bench_support::RatioReporter reporter;
  if (!bench_support::run_benchmarks(argc, argv, reporter)) return 1;
  const auto ratio = [&](const char* label, const char* route, const char* tool) {
    reporter.print_ratio(label, reporter.seconds(route), reporter.seconds(tool), 1.0);
  };
  ratio("GET /api/export / sqlite3 -csv:", "BM_HttpExport", "BM_ToolExport");
  ratio("GET /api/export, gzip / sqlite3 -csv | gzip -1:", "BM_HttpExportGzip",
        "BM_ToolExportGzip");
  ratio("GET /api/ads?limit=2000 / sqlite3 -json:", "BM_HttpAds", "BM_ToolAds");
  ratio("GET /api/ads?limit=2000, gzip / sqlite3 -json | gzip -1:", "BM_HttpAdsGzip",
        "BM_ToolAdsGzip");
  return 0;
}
