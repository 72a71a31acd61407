// The resource run: every kind of request many times over, and the service's
// open descriptors and resident memory before and after.

#include <fstream>
#include <thread>

#include "stress/ad_batch.hpp"
#include "stress/proc_usage.hpp"
#include "stress/request_kinds.hpp"
#include "stress/runs.hpp"
#include "stress/service.hpp"

namespace stress {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::HttpClient;

// More clients than the pool has connections (8), so that the warm-up
// opens every connection the pool will ever hold.
constexpr int kClients = 12;
constexpr int kSeedBatches = 10;
constexpr int kSeedBatchSize = 50;
// Requests of every kind before the first measure: enough that most of the
// server's blocking threads have served the largest answers once.
constexpr int kMinWarmUp = 1000;
// Descriptors: the count must come back exactly, but for one pooled
// connection that the warm-up left unopened (its database and journal).
constexpr std::size_t kDescriptorMargin = 2;
// Memory: the allocator keeps freed memory in its per-thread arenas, and
// the engine's page caches fill as the store is read, so the bound allows
// what these keep after the warm-up has filled them once, and no growth
// per request: 10 % of the resident size after the warm-up, and 4 MiB.
constexpr double kResidentGrowth = 0.10;
constexpr std::size_t kResidentSlackKib = 4096;

struct Usage {
  std::size_t descriptors = 0;
  std::size_t resident_kib = 0;
};

// Once the clients have gone, the server closes their connections: waits
// until the descriptor count holds still.
Usage settled_usage(int pid) {
  std::size_t last = open_descriptors(pid);
  for (int steady = 0, tries = 0; steady < 5 && tries < 100; ++tries) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = open_descriptors(pid);
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return {last, resident_kib(pid)};
}

}  // namespace

RunReport resource_run(const Options& options, const fs::path& dir) {
  RunReport report{"resource run", {}, {}};
  const fs::path data = dir / "resource" / "data";
  fs::create_directories(data);
  {
    std::ofstream dashboard(dir / "resource" / "dashboard.html");
    dashboard << "<html><body>dashboard</body></html>";
  }
  Service service(data, dir / "resource" / "logs");

  Tally tally;
  std::vector<Batch> seed;
  {
    HttpClient client(kPort);
    for (int b = 0; b < kSeedBatches; ++b) {
      seed.push_back(make_batch("R-b" + std::to_string(b) + "-", kSeedBatchSize));
      send(client, tally, post_json("/api/ingest", seed.back().body));
    }
    send(client, tally, {"POST", "/api/score-all"});
  }
  const auto kinds = every_kind(seed);

  const int warm_up = std::max(kMinWarmUp, options.requests / 5);
  run_kinds(kinds, warm_up, kClients, tally);
  const Usage before = settled_usage(service.pid());
  const auto start = Clock::now();
  run_kinds(kinds, options.requests, kClients, tally);
  const auto took = Clock::now() - start;
  const Usage after = settled_usage(service.pid());
  service.stop();

  report.lines.push_back(
      std::to_string(kinds.size()) + " kinds of request, " + std::to_string(warm_up) +
      " each to warm up, then " + std::to_string(options.requests) + " each in " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) + " s");
  report.lines.push_back("descriptors " + std::to_string(before.descriptors) + " -> " +
                         std::to_string(after.descriptors) + "; resident " +
                         std::to_string(before.resident_kib) + " KiB -> " +
                         std::to_string(after.resident_kib) + " KiB");
  if (after.descriptors > before.descriptors + kDescriptorMargin) {
    report.faults.push_back("open descriptors grew from " + std::to_string(before.descriptors) +
                            " to " + std::to_string(after.descriptors));
  }
  const auto resident_bound =
      static_cast<std::size_t>(static_cast<double>(before.resident_kib) * (1 + kResidentGrowth)) +
      kResidentSlackKib;
  if (after.resident_kib > resident_bound) {
    report.faults.push_back("resident memory grew from " + std::to_string(before.resident_kib) +
                            " KiB to " + std::to_string(after.resident_kib) + " KiB (bound " +
                            std::to_string(resident_bound) + " KiB)");
  }
  report.lines.push_back(std::to_string(tally.requests()) + " requests:");
  for (auto& line : tally.summary()) report.lines.push_back("  " + line);
  for (auto& fault : tally.faults()) report.faults.push_back(fault);
  return report;
}

}  // namespace stress
