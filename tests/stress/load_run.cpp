// The load run: the service under every kind of traffic at once, with one
// archive-reset halfway through.

#include <array>
#include <mutex>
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

// Sixteen ingest threads and three readers; four feeds are opened before the load starts and held
// until it ends.
constexpr int kIngestClients = 16;
constexpr int kReaders = 3;
constexpr int kHeldFeeds = 4;
// A scanner pauses between pages; without any pause sixteen clients would
// only measure how fast the disk takes rows.
constexpr auto kIngestPause = 20ms;
// A correctness bound, not a speed goal: health touches nothing that the
// load holds, so only a blocked server thread makes it wait this long.
constexpr auto kHealthBound = 1s;

// Each reader walks this list in order from its own seed, so the three readers start at different
// entries.
const std::array<Request, 9> kReads = {{
    {"GET", "/api/ads"},
    {"GET", "/api/ads?sort=newest&label=taboola&limit=50&offset=10"},
    {"GET", "/api/ads?limit=2000", {{"Accept-Encoding", "gzip"}}},
    {"GET", "/api/stats"},
    {"GET", "/api/new?hours=48"},
    {"GET", "/api/scan-log"},
    {"GET", "/api/export"},
    {"GET", "/api/export", {{"Accept-Encoding", "gzip"}}},
    {"GET", "/api/stats", {{"Accept-Encoding", "gzip"}}},
}};

const std::array<Request, 11> kSettings = {{
    post_json("/api/settings/scan",
              R"({"auto_scan":true,"interval_minutes":15,"setup_complete":true})"),
    {"GET", "/api/settings/scan"},
    post_json("/api/settings/scoring", R"({"headline_score":2.5,"lp_score":11})"),
    {"GET", "/api/settings/scoring"},
    post_json("/api/settings/networks", R"({"enabled":["taboola","mgid","meta"]})"),
    {"GET", "/api/settings/networks"},
    post_json("/api/settings/media-buyer-mode", R"({"enabled":true})"),
    {"GET", "/api/settings/media-buyer-mode"},
    post_json("/api/settings/meta-keywords", R"({"keywords":["deal","sale"],"useDefaults":false})"),
    {"GET", "/api/settings/meta-keywords"},
    {"GET", "/api/settings/qelvo"},
}};

// List answers whose connection broke, with when they were sent and when
// they broke. The archive-reset cuts every list still sent in blocks (its ids
// may name other ads afterwards); any other break is a fault.
class BrokenLists {
 public:
  void add(Clock::time_point sent, Clock::time_point broke) {
    std::lock_guard lock(mutex_);
    times_.emplace_back(sent, broke);
  }

  // Counts the breaks across the reset; a fault for each other one.
  std::size_t check(const std::optional<ResetTimes>& reset, std::vector<std::string>& faults) {
    std::lock_guard lock(mutex_);
    std::size_t across = 0;
    for (const auto& [sent, broke] : times_) {
      // A break is put down to the reset when its request was sent no later than the reset's
      // answer and broke no earlier than the reset was sent. With the reset at 10 s to 12 s, a
      // request sent at 11 s that broke at 13 s counts; one sent at 13 s is a fault. Without a
      // reset, every break is a fault.
      if (reset && sent <= reset->answered && broke >= reset->sent) {
        ++across;
      } else {
        faults.push_back("a list answer broke away from the archive-reset");
      }
    }
    return across;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> times_;
};

// Requests whose answers list ads. "/api/ad?id=" does not start with "/api/ads", so the single-ad
// lookup is not one of them.
bool is_list(const Request& request) {
  return request.target.starts_with("/api/ads") || request.target.starts_with("/api/new") ||
         request.target.starts_with("/api/export");
}

void read_until(std::stop_token stop, unsigned seed, Tally& tally, BrokenLists& broken) {
  std::mt19937 random(seed);
  HttpClient client(kPort);
  // Starting at the seed staggers the readers across kReads.
  for (std::size_t i = seed; !stop.stop_requested(); ++i) {
    const Request& read = kReads[i % kReads.size()];
    // Right after the reset the store is empty: nothing to export.
    const auto sent = Clock::now();
    const auto answer =
        send(client, tally, read,
             read.target == "/api/export" ? std::vector<int>{200, 404} : std::vector<int>{200},
             is_list(read));
    // Only list requests that got no answer are recorded, with times that bracket the attempt.
    if (!answer && is_list(read)) broken.add(sent, Clock::now());
    // A random id from 1 to 5000 may name no ad, so 404 is accepted as well as 200.
    const std::string id = std::to_string(std::uniform_int_distribution<int>(1, 5000)(random));
    send(client, tally, {"GET", "/api/ad?id=" + id}, {200, 404});
  }
}

void write_settings_until(std::stop_token stop, Tally& tally) {
  HttpClient client(kPort);
  for (std::size_t i = 0; !stop.stop_requested(); ++i) {
    // Cycles through kSettings in order, so each write is followed by a read of the same setting.
    send(client, tally, kSettings[i % kSettings.size()]);
  }
}

void score_until(std::stop_token stop, Tally& tally) {
  HttpClient client(kPort);
  while (!stop.stop_requested()) {
    send(client, tally, {"POST", "/api/score-all"});
    send(client, tally, {"POST", "/api/update-ranks"});
  }
}

// Feeds that come and go, besides the ones held for the whole run.
void cycle_feeds_until(std::stop_token stop, Tally& tally) {
  // Each pass makes a new client and opens a feed on it; that client goes out of scope at the end
  // of the pass, before the next one opens.
  while (!stop.stop_requested()) {
    HttpClient feed(kPort);
    open_feed(feed, tally);
    std::this_thread::sleep_for(100ms);
  }
}

// Returns the text between the quotes after the archive_path key: {"archive_path":"/d/a.db"} gives
// /d/a.db. Returns an empty string when the key is absent, and the rest of the answer when no
// closing quote follows.
std::string archive_path_of(const std::string& answer) {
  const std::string key = R"("archive_path":")";
  const auto start = answer.find(key);
  if (start == std::string::npos) return {};
  const auto from = start + key.size();
  return answer.substr(from, answer.find('"', from) - from);
}

}  // namespace

RunReport load_run(const Options& options, const fs::path& dir) {
  RunReport report{"load run", {}, {}};
  const fs::path data = dir / "load" / "data";
  fs::create_directories(data);
  Service service(data, dir / "load" / "logs");

  // These are shared by every thread below and outlive the block that joins those threads.
  Tally tally;
  Ledger ledger;
  // Set once the reset answers or fails; archive stays empty unless the reset answered 200.
  std::optional<ResetTimes> reset;
  fs::path archive;
  HealthProbe probe(tally);
  BrokenLists broken_lists;
  {
    std::vector<std::unique_ptr<HttpClient>> held;
    // Held feeds are opened before any load starts and checked only after it has stopped.
    for (int i = 0; i < kHeldFeeds; ++i) {
      held.push_back(std::make_unique<HttpClient>(kPort));
      if (!open_feed(*held.back(), tally)) report.faults.push_back("a feed did not open");
    }
    std::vector<std::jthread> load;
    for (int c = 0; c < kIngestClients; ++c) {
      IngestClient client{"L-c" + std::to_string(c) + "-", static_cast<unsigned>(c), kIngestPause,
                          false};
      // Each thread gets its own copy of client; ledger and tally are shared by reference.
      load.emplace_back([client, &ledger, &tally](std::stop_token stop) {
        ingest_until(stop, client, ledger, tally);
      });
    }
    for (int r = 0; r < kReaders; ++r) {
      load.emplace_back([r, &tally, &broken_lists](std::stop_token stop) {
        read_until(stop, static_cast<unsigned>(r), tally, broken_lists);
      });
    }
    load.emplace_back([&tally](std::stop_token stop) { write_settings_until(stop, tally); });
    load.emplace_back([&tally](std::stop_token stop) { score_until(stop, tally); });
    load.emplace_back([&tally](std::stop_token stop) { cycle_feeds_until(stop, tally); });

    // Whole-second halving: with 7 seconds, the reset goes out after 3 s and the run goes on for 4
    // s more.
    const auto half = std::chrono::seconds(options.seconds) / 2;
    std::this_thread::sleep_for(half);
    HttpClient resetter(kPort);
    const auto sent = Clock::now();
    const auto answer = send(resetter, tally, {"POST", "/api/archive-reset"});
    // Recorded even when the reset failed, so batch placements and list breaks are still judged by
    // these times.
    reset = ResetTimes{sent, Clock::now()};
    if (answer && answer->status == 200) {
      archive = archive_path_of(answer->body);
    } else {
      report.faults.push_back("the archive-reset did not succeed");
    }
    report.lines.push_back("archive-reset answered after " +
                           milliseconds_text(reset->answered - reset->sent));
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds) - half);

    load.clear();  // asks every client to stop and waits for it
    for (const auto& feed : held) {
      if (feed->closed_by_peer(0)) report.faults.push_back("a held feed was closed by the service");
    }
  }
  // The probe and the service stop before the store files are read, so nothing writes to them
  // during the checks.
  probe.stop();
  service.stop();

  report.lines.push_back("health: " + std::to_string(probe.polls()) + " polls, p50 " +
                         milliseconds_text(probe.percentile(0.5)) + ", p99 " +
                         milliseconds_text(probe.percentile(0.99)) + ", max " +
                         milliseconds_text(probe.longest()));
  if (probe.longest() > kHealthBound) {
    report.faults.push_back("health took " + milliseconds_text(probe.longest()) + ", over " +
                            milliseconds_text(kHealthBound));
  }

  const fs::path live_file = data / "qelvo_ads.db";
  // The archive path is empty when the reset failed, so only the live file is checked then.
  for (const fs::path& file : {live_file, archive}) {
    if (file.empty()) continue;
    if (const std::string integrity = integrity_of(file); integrity != "ok") {
      report.faults.push_back("integrity_check of " + file.string() + ": " + integrity);
    }
  }
  const StoredAds live = read_stored_ads(live_file);
  const StoredAds archived = archive.empty() ? StoredAds() : read_stored_ads(archive);
  // A null archive makes check_batches treat the archive as an empty file while still judging
  // times against reset.
  const auto counts = check_batches(ledger.records(), live, archive.empty() ? nullptr : &archived,
                                    reset, report.faults);
  report.lines.push_back(
      "batches: " + std::to_string(counts.answered_ok) + " answered 200, " +
      std::to_string(counts.not_ok) + " not; stored " + std::to_string(counts.in_archive) +
      " in the archive (" + std::to_string(archived.size()) + " ads), " +
      std::to_string(counts.in_live) + " live (" + std::to_string(live.size()) + " ads)");
  report.lines.push_back("list answers cut short by the archive-reset: " +
                         std::to_string(broken_lists.check(reset, report.faults)));
  report.lines.push_back(std::to_string(tally.requests()) + " requests:");
  for (auto& line : tally.summary()) report.lines.push_back("  " + line);
  for (auto& fault : tally.faults()) report.faults.push_back(fault);
  return report;
}

}  // namespace stress
