// The reset run: the service is killed with SIGKILL at a random moment of an
// archive-reset, over and over, each time over a store of about a thousand
// new ads while a scanner keeps ingesting, and restarted on the same data
// folder. Before each reset another program opens the database file and
// reads nothing; after the kill it writes through that connection. Whatever
// the moment, every acknowledged ad must be in exactly one file (the live
// store or one archive), the live store must read sound, and every file
// named like an archive must be a complete database that reads sound when
// opened read-only.

#include <algorithm>
#include <random>
#include <thread>

#include "db/store_files.hpp"
#include "stress/ad_batch.hpp"
#include "stress/ingest_client.hpp"
#include "stress/ledger.hpp"
#include "stress/requests.hpp"
#include "stress/runs.hpp"
#include "stress/service.hpp"
#include "stress/store_check.hpp"
#include "support/outside_connection.hpp"

namespace stress {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::HttpClient;

// Ads stored before each reset, in batches of this size.
constexpr int kAdsPerReset = 1000;
constexpr int kBatchSize = 50;
// The kill lands at a random moment of a window that follows how long a
// reset takes on this machine: it grows after a kill that came before the
// reset was made and shrinks after one that came later, so that kills fall
// on both sides of its commit and in the steps around it.
constexpr auto kFirstWindow = std::chrono::microseconds(20000);
constexpr double kGrow = 1.5;
constexpr double kShrink = 0.8;

std::vector<fs::path> archives_in(const fs::path& data) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(db::kArchiveFilePrefix) && name.ends_with(".db")) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

void store_batches(const std::string& prefix, Ledger& ledger, Tally& tally) {
  HttpClient client(kPort);
  for (int b = 0; b < kAdsPerReset / kBatchSize; ++b) {
    Batch batch = make_batch(prefix + "b" + std::to_string(b) + "-", kBatchSize);
    BatchRecord record{std::move(batch.fingerprints), 0, Clock::now(), {}};
    const auto answer = send(client, tally, post_json("/api/ingest", std::move(batch.body)));
    record.answered = Clock::now();
    if (answer) record.status = answer->status;
    ledger.add(std::move(record));
  }
}

struct ResetOutcome {
  int status = 0;  // 0: killed before its answer
  std::string body = {};
};

// What another program writes through a connection that it opened before
// the reset and left idle: rows of the ads table that no check compares
// (an ad's category) and a scan log row. Empty, or what went wrong.
// `committed` tells whether the store records a reset whose copy has yet
// to take its archive name (the next start gives it).
std::string write_from_outside(testing_support::OutsideConnection& outside, bool& committed) {
  try {
    committed =
        outside.query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'archive_pending'") != "0";
    outside.query("UPDATE ads SET category = 'outside edit' WHERE id <= 50");
    outside.query("INSERT INTO scan_log (status) VALUES ('outside')");
    outside.close();
    return {};
  } catch (const std::exception& e) {
    return std::string("outside connection: ") + e.what();
  }
}

// A restart within the second of the last reset finds its archive name taken.
constexpr std::string_view kNameTaken = R"({"error":"Failed to archive: File exists"})";

}  // namespace

RunReport reset_run(const Options& options, const fs::path& dir) {
  RunReport report{"reset run", {}, {}};
  const fs::path data = dir / "reset" / "data";
  fs::create_directories(data);
  std::mt19937 random(std::random_device{}());

  Tally tally;
  Ledger ledger;
  double window_us = static_cast<double>(kFirstWindow.count());
  int answered = 0, refused = 0, killed_committed = 0, killed_before = 0;
  for (int t = 0; t < options.resets; ++t) {
    Service service(data, dir / "reset" / ("logs-" + std::to_string(t)));
    store_batches("R-t" + std::to_string(t) + "-", ledger, tally);
    const std::size_t archives_before = archives_in(data).size();
    testing_support::OutsideConnection outside(data / "qelvo_ads.db");

    ResetOutcome outcome;
    {
      std::vector<std::jthread> load;
      load.emplace_back([&ledger, &tally, t](std::stop_token stop) {
        ingest_until(stop, {"R-s" + std::to_string(t) + "-", static_cast<unsigned>(t), 0ms, true},
                     ledger, tally);
      });
      load.emplace_back([&outcome, &tally] {
        HttpClient client(kPort);
        const auto answer = send(client, tally, {"POST", "/api/archive-reset"}, {200, 500}, true);
        if (answer) outcome = {answer->status, answer->body};
      });
      std::uniform_real_distribution<double> delay(0, window_us);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay(random))));
      service.kill();
    }
    bool recorded = false;
    if (auto fault = write_from_outside(outside, recorded); !fault.empty()) {
      report.faults.push_back(fault);
    }
    const bool committed = recorded || archives_in(data).size() > archives_before;
    window_us *= committed || outcome.status != 0 ? kShrink : kGrow;
    if (outcome.status == 200) {
      ++answered;
    } else if (outcome.status == 500 && outcome.body == kNameTaken) {
      ++refused;
    } else if (outcome.status != 0) {
      report.faults.push_back("archive-reset answered " + std::to_string(outcome.status) + " " +
                              outcome.body);
    } else {
      ++(committed ? killed_committed : killed_before);
    }
  }

  // The last start has taken over whatever the kills left: it must take a
  // batch and stop cleanly.
  {
    Service service(data, dir / "reset" / "logs-last");
    HttpClient client(kPort);
    const Batch last = make_batch("R-last-", 1);
    const auto start = Clock::now();
    const auto answer = send(client, tally, post_json("/api/ingest", last.body));
    ledger.add({last.fingerprints, answer ? answer->status : 0, start, Clock::now()});
    client.close();
    service.stop();
  }

  std::vector<StoredAds> files;
  const fs::path live = data / "qelvo_ads.db";
  if (const std::string integrity = integrity_of(live); integrity != "ok") {
    report.faults.push_back("live store: integrity_check: " + integrity);
  }
  files.push_back(read_stored_ads(live));
  const auto archives = archives_in(data);
  for (const auto& archive : archives) {
    const std::string integrity = integrity_of(archive, Access::ReadOnly);
    if (integrity != "ok") {
      report.faults.push_back(archive.filename().string() + " read-only: " + integrity);
      continue;
    }
    try {
      files.push_back(read_stored_ads(archive, Access::ReadOnly));
    } catch (const std::exception& e) {
      report.faults.push_back(archive.filename().string() + " read-only: " + e.what());
    }
  }
  check_one_home(ledger.records(), files, report.faults);

  std::size_t ads = 0;
  for (const auto& file : files) ads += file.size();
  report.lines.push_back(
      std::to_string(options.resets) + " resets of about " + std::to_string(kAdsPerReset) +
      " ads each, each ended by a SIGKILL: " + std::to_string(answered) + " answered 200 first, " +
      std::to_string(refused) + " found their name taken, " + std::to_string(killed_committed) +
      " killed after the reset committed, " + std::to_string(killed_before) +
      " killed before (last kill window " + std::to_string(static_cast<long>(window_us / 1000)) +
      " ms)");
  report.lines.push_back(std::to_string(archives.size()) + " archives and the live store hold " +
                         std::to_string(ads) + " ads of " +
                         std::to_string(ledger.records().size()) + " batches sent");
  for (auto& line : tally.summary()) report.lines.push_back("  " + line);
  for (auto& fault : tally.faults()) report.faults.push_back(fault);
  return report;
}

}  // namespace stress
