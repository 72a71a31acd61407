// The crash run: the service is killed with SIGKILL while it ingests, and
// restarted on the same data folder, several times over.

#include <random>
#include <thread>

#include "stress/health_probe.hpp"
#include "stress/ingest_client.hpp"
#include "stress/ledger.hpp"
#include "stress/requests.hpp"
#include "stress/runs.hpp"
#include "stress/service.hpp"
#include "stress/store_check.hpp"

namespace stress {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::HttpClient;

constexpr int kIngestClients = 6;
// How long the service ingests before each kill, drawn from this range.
constexpr int kMinLifeMs = 300;
constexpr int kMaxLifeMs = 1500;

// Scoring passes run too, so that kills also land in their transactions.
void score_until(std::stop_token stop, Tally& tally) {
  HttpClient client(kPort);
  while (!stop.stop_requested()) {
    if (!send(client, tally, {"POST", "/api/score-all"}, {200}, true)) {
      std::this_thread::sleep_for(20ms);
    }
  }
}

}  // namespace

RunReport crash_run(const Options& options, const fs::path& dir) {
  RunReport report{"crash run", {}, {}};
  const fs::path data = dir / "crash" / "data";
  fs::create_directories(data);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> life(kMinLifeMs, kMaxLifeMs);

  Tally tally;
  Ledger ledger;
  auto service = std::make_unique<Service>(data, dir / "crash" / "logs-0");
  {
    std::vector<std::jthread> load;
    for (int c = 0; c < kIngestClients; ++c) {
      IngestClient client{"K-c" + std::to_string(c) + "-", static_cast<unsigned>(c), 0ms, true};
      load.emplace_back([client, &ledger, &tally](std::stop_token stop) {
        ingest_until(stop, client, ledger, tally);
      });
    }
    load.emplace_back([&tally](std::stop_token stop) { score_until(stop, tally); });
    for (int k = 1; k <= options.kills; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(life(random)));
      service->kill();
      service.reset();
      service = std::make_unique<Service>(data, dir / "crash" / ("logs-" + std::to_string(k)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(life(random)));
  }
  // The last start has recovered whatever the kills left: it must still
  // take a batch and stop cleanly.
  HttpClient client(kPort);
  const Batch last = make_batch("K-last-", 1);
  const auto start = Clock::now();
  const auto answer = send(client, tally, post_json("/api/ingest", last.body));
  ledger.add({last.fingerprints, answer ? answer->status : 0, start, Clock::now()});
  client.close();
  service->stop();

  const fs::path file = data / "qelvo_ads.db";
  if (const std::string integrity = integrity_of(file); integrity != "ok") {
    report.faults.push_back("integrity_check: " + integrity);
  }
  const auto counts =
      check_batches(ledger.records(), read_stored_ads(file), nullptr, std::nullopt, report.faults);
  report.lines.push_back(std::to_string(options.kills) +
                         " kills; batches: " + std::to_string(counts.answered_ok) +
                         " answered 200, " + std::to_string(counts.not_ok) +
                         " without an answer or refused, of which " +
                         std::to_string(counts.lost_kept) + " were stored whole all the same");
  report.lines.push_back(std::to_string(tally.requests()) + " requests:");
  for (auto& line : tally.summary()) report.lines.push_back("  " + line);
  for (auto& fault : tally.faults()) report.faults.push_back(fault);
  return report;
}

}  // namespace stress
