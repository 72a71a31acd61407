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
// gzip -1. The same four again on a store of larger ads (long landing-page
// URLs with tracking parameters, 1 KB more raw data), where the export
// (about 8 MB) and the page of 2,000 ads (about 7 MB) pass the size above
// which an answer is sent in blocks. Goal: the service answers faster than
// the tool on all eight.
//
// The machine is shared, so the route and the tool take turns, one request
// each per round, and the ratios compare the medians of the rounds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/ranks.hpp"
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

// Lengthens every ad: a landing-page address with the tracking parameters
// ad networks add, a thumbnail address of the same kind, and more raw data.
constexpr const char* kLargeRowsSql =
    "UPDATE ads SET lp_final_url = lp_final_url || '?utm_source=' || ad_label || "
    "'&utm_medium=native&utm_campaign=' || fingerprint || '&utm_content=' || "
    "hex(randomblob(48)) || '&click_id=' || hex(randomblob(64)), "
    "thumbnail_url = thumbnail_url || '?w=640&h=360&sig=' || hex(randomblob(40)), "
    "raw_data = raw_data || hex(randomblob(512))";

enum class Rows { Ordinary, Large };

class Service {
 public:
  explicit Service(Rows rows) : client_(server_.port()) {
    auto conn = server_.state().pool->get().value();
    bench_support::fill_scoring_store(*conn, kAds);
    if (rows == Rows::Large) conn->exec(kLargeRowsSql).value();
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

Service& service(Rows rows) {
  if (rows == Rows::Large) {
    static Service large(Rows::Large);
    return large;
  }
  static Service ordinary(Rows::Ordinary);
  return ordinary;
}

// Seconds of wall time per round, of the route and of the tool.
struct Rounds {
  std::vector<double> route;
  std::vector<double> tool;
};
std::map<std::string, Rounds>& rounds() {
  static std::map<std::string, Rounds> by_comparison;
  return by_comparison;
}

template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// `options` come between the program and the database file.
void compare(benchmark::State& state, Rows rows, const char* comparison, const std::string& target,
             const Headers& headers, const std::vector<std::string>& options, const char* query,
             bool gzip) {
  Service& server = service(rows);
  std::vector<std::string> tool = {"sqlite3"};
  tool.insert(tool.end(), options.begin(), options.end());
  tool.push_back(server.database());
  tool.push_back(query);
  std::vector<std::vector<std::string>> pipeline = {tool};
  if (gzip) pipeline.push_back({"gzip", "-1"});

  Rounds& taken = rounds()[comparison];
  std::size_t route_bytes = 0;
  std::size_t tool_bytes = 0;
  for (auto _ : state) {
    taken.route.push_back(
        seconds_of([&] { route_bytes = server.get(state, target, headers).size(); }));
    taken.tool.push_back(
        seconds_of([&] { tool_bytes = bench_support::run_pipeline(pipeline).size(); }));
    if (route_bytes == 0) break;
  }
  state.counters["route_ms"] = median(taken.route).value_or(0) * 1e3;
  state.counters["tool_ms"] = median(taken.tool).value_or(0) * 1e3;
  state.counters["route_bytes"] = static_cast<double>(route_bytes);
  state.counters["tool_bytes"] = static_cast<double>(tool_bytes);
}

void BM_Export(benchmark::State& state) {
  compare(state, Rows::Ordinary, "export", "/api/export", kPlain, {"-csv", "-header"}, kExportQuery,
          false);
}
void BM_ExportGzip(benchmark::State& state) {
  compare(state, Rows::Ordinary, "export gzip", "/api/export", kGzip, {"-csv", "-header"},
          kExportQuery, true);
}
void BM_Ads(benchmark::State& state) {
  compare(state, Rows::Ordinary, "ads", "/api/ads?limit=2000", kPlain, {"-json"}, kAdsQuery, false);
}
void BM_AdsGzip(benchmark::State& state) {
  compare(state, Rows::Ordinary, "ads gzip", "/api/ads?limit=2000", kGzip, {"-json"}, kAdsQuery,
          true);
}
void BM_BlocksExport(benchmark::State& state) {
  compare(state, Rows::Large, "blocks export", "/api/export", kPlain, {"-csv", "-header"},
          kExportQuery, false);
}
void BM_BlocksExportGzip(benchmark::State& state) {
  compare(state, Rows::Large, "blocks export gzip", "/api/export", kGzip, {"-csv", "-header"},
          kExportQuery, true);
}
void BM_BlocksAds(benchmark::State& state) {
  compare(state, Rows::Large, "blocks ads", "/api/ads?limit=2000", kPlain, {"-json"}, kAdsQuery,
          false);
}
void BM_BlocksAdsGzip(benchmark::State& state) {
  compare(state, Rows::Large, "blocks ads gzip", "/api/ads?limit=2000", kGzip, {"-json"}, kAdsQuery,
          true);
}

constexpr int kRounds = 15;
BENCHMARK(BM_Export)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportGzip)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ads)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdsGzip)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksExport)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksExportGzip)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksAds)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksAdsGzip)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench_support::RatioReporter reporter;
  if (!bench_support::run_benchmarks(argc, argv, reporter)) return 1;
  const auto ratio = [&](const char* label, const char* comparison) {
    const auto found = rounds().find(comparison);
    if (found == rounds().end()) return;
    reporter.print_ratio(label, median(found->second.route), median(found->second.tool), 1.0, "<");
  };
  ratio("GET /api/export / sqlite3 -csv:", "export");
  ratio("GET /api/export, gzip / sqlite3 -csv | gzip -1:", "export gzip");
  ratio("GET /api/ads?limit=2000 / sqlite3 -json:", "ads");
  ratio("GET /api/ads?limit=2000, gzip / sqlite3 -json | gzip -1:", "ads gzip");
  ratio("in blocks: GET /api/export / sqlite3 -csv:", "blocks export");
  ratio("in blocks: GET /api/export, gzip / sqlite3 -csv | gzip -1:", "blocks export gzip");
  ratio("in blocks: GET /api/ads?limit=2000 / sqlite3 -json:", "blocks ads");
  ratio("in blocks: GET /api/ads?limit=2000, gzip / sqlite3 -json | gzip -1:", "blocks ads gzip");
  return 0;
}
