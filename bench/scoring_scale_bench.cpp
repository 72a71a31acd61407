// POST /api/score-all and POST /api/update-ranks at scale: stores of 100,000
// and 1,000,000 ads (written straight into SQLite; see
// support/large_store.hpp), each scored and ranked the way the routes do it
// (scorer::score_and_rank and db::update_ranks on the service's pool), beside
// the plain way of writing every row (tests/support/literal_scoring.hpp) on a
// copy of the same store. One run prints each figure with its plain
// counterpart, the growth from the smaller store to the larger, and the
// resident memory around the first pass. The store's times keep every
// freshness still for an hour, so a second pass right after the first finds
// nothing changed; the case after it changes the engagement counts of one ad
// in a hundred from outside, as a scan that sees them again does.
//
// Goals on the larger store, as fractions of the plain figures measured in
// the same run: score-all the first time 0.12, with nothing changed since
// 0.05; update-ranks with no rank changing 0.13, with every rank changing
// 0.23. Peak resident memory under 1 GiB; after the pass, within 64 MiB of
// the level before it. Growth about linear.
//
// Usage: scoring_scale_bench [count...]   (default: 100000 1000000)

#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/log_checkpoint.hpp"
#include "db/pool.hpp"
#include "db/ranks.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "scorer/score_and_rank.hpp"
#include "support/large_store.hpp"
#include "support/literal_scoring.hpp"
#include "support/result_line.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  double goal;  // ours / plain; 0 for none
};
constexpr Case kCases[] = {
    {"score-all, first", 0.12},
    {"score-all, nothing changed since", 0.05},
    {"score-all, 1% of ads seen again", 0.0},
    {"update-ranks, no rank changes", 0.13},
    {"update-ranks, every rank changes", 0.23},
};
constexpr std::size_t kCaseCount = std::size(kCases);

struct SizeRun {
  std::size_t ads = 0;
  double ours[kCaseCount] = {};
  double plain[kCaseCount] = {};
  double mib_before = 0, mib_peak = 0, mib_after = 0;
};

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0.0;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string label(std::size_t ads) {
  return ads % 1'000'000 == 0 ? fmt::format("{}M", ads / 1'000'000)
                              : fmt::format("{}k", ads / 1'000);
}

template <class Result>
auto need(Result result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
  return *result;
}

SizeRun run_size(std::size_t ads) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "plain");
  const fs::path ours_file = dir / "ours" / db::kDatabaseFileName;
  std::printf("building a store of %zu ads...\n", ads);
  std::fflush(stdout);
  bench_support::build_large_store(ours_file, ads);
  fs::copy_file(ours_file, dir / "plain" / db::kDatabaseFileName);
  // Building left freed memory in the heap; handed back now, it does not
  // count as the level before the pass.
  malloc_trim(0);
  std::printf("store file: %.0f MiB\n", static_cast<double>(fs::file_size(ours_file)) / 1048576.0);

  SizeRun run;
  run.ads = ads;
  auto opened = db::init_pool((dir / "ours").string());
  if (!opened) {
    std::fprintf(stderr, "pool: %s\n", opened.error().c_str());
    std::exit(1);
  }
  const std::unique_ptr<db::DbPool> pool = std::move(*opened);
  auto plain = db::Connection::open((dir / "plain" / db::kDatabaseFileName).string()).value();
  plain
      .exec(
          "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=15000; PRAGMA foreign_keys=ON; "
          "PRAGMA cache_size=-8000; PRAGMA synchronous=NORMAL;")
      .value();

  const auto score_ours = [&] { need(scorer::score_and_rank(*pool), "score-all"); };
  const auto score_plain = [&] {
    need(testing_support::literal_score_all(plain), "plain pass");
    need(testing_support::literal_update_ranks(plain), "plain ranks");
  };
  const auto rank_ours = [&] { need(db::update_ranks(*pool->get().value()), "update-ranks"); };
  // What the routes start once they have answered, outside the timings.
  const auto copy_log_back = [&] { need(db::checkpoint(*pool->get().value()), "log copy"); };
  const auto rank_plain = [&] {
    need(testing_support::literal_update_ranks(plain), "plain ranks");
  };

  run.mib_before = status_mib("VmRSS");
  reset_peak();
  run.ours[0] = seconds_of(score_ours);
  run.mib_peak = status_mib("VmHWM");
  run.mib_after = status_mib("VmRSS");
  copy_log_back();
  run.ours[1] = seconds_of(score_ours);
  copy_log_back();
  run.plain[0] = seconds_of(score_plain);
  run.plain[1] = seconds_of(score_plain);
  const auto change_both = [&](const char* sql) {
    pool->get().value()->exec(sql).value();
    copy_log_back();
    plain.exec(sql).value();
  };
  change_both("UPDATE ads SET like_count = like_count + 50 WHERE id % 100 = 0");
  run.ours[2] = seconds_of(score_ours);
  copy_log_back();
  run.plain[2] = seconds_of(score_plain);
  run.ours[3] = seconds_of(rank_ours);
  copy_log_back();
  run.plain[3] = seconds_of(rank_plain);
  change_both("UPDATE ads SET rank = NULL");
  run.ours[4] = seconds_of(rank_ours);
  copy_log_back();
  run.plain[4] = seconds_of(rank_plain);

  return run;
}

void report(const SizeRun& run) {
  std::printf("\n%s ads                          ours       plain     ratio  goal\n",
              label(run.ads).c_str());
  for (std::size_t i = 0; i < kCaseCount; ++i) {
    const double ratio = run.ours[i] / run.plain[i];
    const std::string goal =
        kCases[i].goal > 0 ? fmt::format("<= {:.2f}", kCases[i].goal) : std::string("-");
    std::printf("  %-34s %7.3f s  %7.3f s  %5.3f  %s\n", kCases[i].name, run.ours[i], run.plain[i],
                ratio, goal.c_str());
    bench_support::print_result(
        fmt::format("{} ads, {} (ours / plain)", label(run.ads), kCases[i].name),
        fmt::format("{:.3f} s / {:.3f} s", run.ours[i], run.plain[i]), ratio, goal);
  }
  std::printf("  resident memory: %.0f MiB before, %.0f MiB peak, %.0f MiB after\n", run.mib_before,
              run.mib_peak, run.mib_after);
  bench_support::print_result(fmt::format("{} ads, score-all peak memory", label(run.ads)),
                              fmt::format("{:.0f} MiB / 1024 MiB", run.mib_peak),
                              run.mib_peak / 1024.0, "< 1");
  const double kept = run.mib_after - run.mib_before;
  bench_support::print_result(fmt::format("{} ads, memory kept after score-all", label(run.ads)),
                              fmt::format("{:.0f} MiB / 64 MiB", kept), kept / 64.0, "<= 1.00");
}

void report_growth(const SizeRun& small, const SizeRun& large) {
  const double size_growth = static_cast<double>(large.ads) / static_cast<double>(small.ads);
  std::printf("\ngrowth %s -> %s (%.0fx the ads)\n", label(small.ads).c_str(),
              label(large.ads).c_str(), size_growth);
  for (std::size_t i = 0; i < kCaseCount; ++i) {
    const double ours = large.ours[i] / small.ours[i];
    const double plain = large.plain[i] / small.plain[i];
    std::printf("  %-34s ours x%.1f  plain x%.1f\n", kCases[i].name, ours, plain);
    bench_support::print_result(fmt::format("growth {} -> {}, {} (ours, plain)", label(small.ads),
                                            label(large.ads), kCases[i].name),
                                fmt::format("x{:.1f}, x{:.1f}", ours, plain), ours / size_growth,
                                "<= 1.20");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  std::vector<SizeRun> runs;
  for (std::size_t ads : sizes) {
    runs.push_back(run_size(ads));
    report(runs.back());
  }
  for (std::size_t i = 1; i < runs.size(); ++i) report_growth(runs[i - 1], runs[i]);
  return 0;
}
