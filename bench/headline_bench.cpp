// Headlines analysed per second on one thread and on every core, and the
// parallel speed-up between them (goal: at least 0.75 x the core count).
// The all-core figure is taken with one benchmark thread per core, and as
// the scoring pass runs it: one tbb::parallel_for over 1,000 headlines (where
// waking the workers weighs) and over 100,000 (a pass over a full store).

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scorer/headline.hpp"
#include "support/headlines.hpp"
#include "support/result_line.hpp"

namespace {

const std::vector<std::string>& headlines() {
  static const std::vector<std::string> batch = bench_support::make_headlines(1000);
  return batch;
}

const int kCores = static_cast<int>(std::thread::hardware_concurrency());

void BM_AnalyzeHeadline(benchmark::State& state) {
  const auto& batch = headlines();
  // Threads start at different places in the batch.
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scorer::analyze_headline(batch[i % batch.size()]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyzeHeadline)->Threads(1)->Threads(kCores)->UseRealTime();

// Analyses state.range(0) headlines (the batch, cycled) per iteration.
void BM_AnalyzeHeadlinesParallelFor(benchmark::State& state) {
  const auto& batch = headlines();
  std::vector<double> scores(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, scores.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          scores[i] = scorer::analyze_headline(batch[i % batch.size()]).score;
                        }
                      });
    benchmark::DoNotOptimize(scores.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalyzeHeadlinesParallelFor)->Arg(1000)->Arg(100'000)->UseRealTime();

// Prints the usual table, then the speed-ups derived from it.
class SpeedUpReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
  }

  void print_speed_ups() const {
    const double single = rate("BM_AnalyzeHeadline/real_time/threads:1");
    if (single <= 0.0) return;
    std::printf("\ncores: %d, goal: speed-up >= %.2f\n", kCores, 0.75 * kCores);
    const std::string threaded = "BM_AnalyzeHeadline/real_time/threads:" + std::to_string(kCores);
    const std::string goal = fmt::format(">= {:.2f}", 0.75 * kCores);
    const auto print = [&](const std::string& label, double rate_on_all_cores) {
      const double speed_up = rate_on_all_cores / single;
      std::printf("speed-up, %s: %.2f\n", label.c_str(), speed_up);
      bench_support::print_result("headline speed-up, " + label,
                                  fmt::format("{:.0f} k/s on {} cores / {:.0f} k/s on one",
                                              rate_on_all_cores / 1e3, kCores, single / 1e3),
                                  speed_up, goal);
    };
    print(fmt::format("{} benchmark threads", kCores),
          rate("BM_AnalyzeHeadline/real_time/threads:" + std::to_string(kCores)));
    for (const char* size : {"1000", "100000"}) {
      print(fmt::format("tbb::parallel_for over {}", size),
            rate(std::string("BM_AnalyzeHeadlinesParallelFor/") + size + "/real_time"));
    }
  }

 private:
  double rate(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpeedUpReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_speed_ups();
  benchmark::Shutdown();
  return 0;
}
