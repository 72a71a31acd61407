// GET /api/health latency while store work waits and runs: p50 and p99 from
// one client on an idle service, then again while 8 clients ingest batches
// of 500 ads and 2 clients run score-all on 100,000 stored ads, all through
// the real server (in-process, on a loopback port). Goal: the p99 under load
// within 5 x the idle p99.
//
// Prints one table; run it alone on the machine.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "support/http_client.hpp"
#include "support/result_line.hpp"
#include "support/sample_ads.hpp"
#include "support/scoring_store.hpp"
#include "support/test_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAds = 100'000;
constexpr int kSamples = 4000;
constexpr int kIngestClients = 8;
constexpr int kScoreClients = 2;
constexpr std::size_t kIngestBatch = 500;

struct Percentiles {
  double p50_us;
  double p99_us;
};

Percentiles measure_health(std::uint16_t port) {
  testing_support::HttpClient client(port);
  std::vector<double> micros;
  micros.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const auto start = Clock::now();
    if (client.get("/api/health").status != 200) throw std::runtime_error("health failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // A client that asks now and then, as a dashboard does, not in a loop.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

}  // namespace

int main() {
  testing_support::TestServer server;
  {
    auto conn = server.state().pool->get().value();
    bench_support::fill_scoring_store(*conn, kAds);
  }
  const Percentiles idle = measure_health(server.port());

  std::atomic<bool> done{false};
  std::atomic<int> ingests{0};
  std::atomic<int> passes{0};
  std::vector<std::thread> load;
  for (int c = 0; c < kIngestClients; ++c) {
    load.emplace_back([&, c] {
      testing_support::HttpClient client(server.port());
      for (std::uint64_t seed = 1000 * (c + 1); !done; ++seed) {
        const auto body =
            bench_support::ingest_body(bench_support::make_sample_ads(kIngestBatch, seed % 4 + 1));
        if (client.post_json("/api/ingest", body).status == 200) ++ingests;
      }
    });
  }
  for (int c = 0; c < kScoreClients; ++c) {
    load.emplace_back([&] {
      testing_support::HttpClient client(server.port());
      while (!done) {
        if (client.request("POST", "/api/score-all").status == 200) ++passes;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Percentiles loaded = measure_health(server.port());
  done = true;
  for (auto& t : load) t.join();

  std::printf("%-28s %10s %10s\n", "GET /api/health", "p50 (us)", "p99 (us)");
  std::printf("%-28s %10.0f %10.0f\n", "idle", idle.p50_us, idle.p99_us);
  std::printf("%-28s %10.0f %10.0f\n", "8 ingest + 2 score-all", loaded.p50_us, loaded.p99_us);
  std::printf("p99 ratio under load / idle: %.2f (goal <= 5); %d ingests and %d passes ran\n",
              loaded.p99_us / idle.p99_us, ingests.load(), passes.load());
  bench_support::print_result("GET /api/health p99, under load / idle",
                              fmt::format("{:.0f} us / {:.0f} us", loaded.p99_us, idle.p99_us),
                              loaded.p99_us / idle.p99_us, "<= 5.00");
  return 0;
}
