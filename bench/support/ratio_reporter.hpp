#pragma once
// The usual console table, keeping each benchmark's wall time per iteration
// so that a benchmark can print, after the table, how its figures compare
// with the limits timed in the same run. With --benchmark_repetitions the
// median of the repetitions is kept. Colours are used on a terminal only.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench_support {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter();

  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds of wall time per iteration of the benchmark function of that
  // name, if it ran.
  std::optional<double> seconds(const std::string& function_name) const;

  // Prints "label: ratio (goal <= goal)", and the same as a result line
  // (support/result_line.hpp), when both figures are there. `comparison` is
  // how the ratio must compare with the goal.
  void print_ratio(std::string_view label, std::optional<double> numerator,
                   std::optional<double> denominator, double goal,
                   std::string_view comparison = "<=") const;

 private:
  struct Timing {
    double seconds = 0.0;
    bool median = false;
  };
  std::map<std::string, Timing> times_;
};

// Runs the benchmarks named on the command line with this reporter.
// Returns false when the arguments were not understood.
bool run_benchmarks(int& argc, char** argv, RatioReporter& reporter);

}  // namespace bench_support
