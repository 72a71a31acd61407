/*
 * Prints each batch of runs as the console table does, then keeps each function's wall time per
 * iteration, keyed by function name. A median aggregate replaces whatever was kept, and a plain
 * iteration run never replaces a median. seconds() reads these times back, and print_ratio divides
 * two of them into a table line and a result line. Both are only useful after run_benchmarks has
 * run with this reporter.
 */
#include "support/ratio_reporter.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>

#include "support/result_line.hpp"

namespace bench_support {

// Escape codes only on a terminal, so output piped to a file stays plain.
RatioReporter::RatioReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred || run.iterations == 0) continue;
    // Means, standard deviations and other aggregates are skipped. Skipping zero iterations also
    // keeps the division below defined.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type != Run::RT_Iteration && !median) continue;
    Timing& timing = times_[run.run_name.function_name];
    if (timing.median && !median) continue;
    // Aggregates hold the statistic of the repetitions' totals, all of the
    // same iteration count, so the division holds for both kinds.
    timing = {run.real_accumulated_time / static_cast<double>(run.iterations), median};
  }
}

std::optional<double> RatioReporter::seconds(const std::string& function_name) const {
  const auto found = times_.find(function_name);
  if (found == times_.end()) return std::nullopt;
  return found->second.seconds;
}

void RatioReporter::print_ratio(std::string_view label, std::optional<double> numerator,
                                std::optional<double> denominator, double goal,
                                std::string_view comparison) const {
  // A missing figure or a denominator of zero or less prints nothing.
  if (!numerator || !denominator || *denominator <= 0.0) return;
  const double ratio = *numerator / *denominator;
  const std::string goal_text = fmt::format("{} {:.2f}", comparison, goal);
  fmt::print("{:<48} {:6.2f}  (goal {})\n", label, ratio, goal_text);
  // "Ingest:" becomes "Ingest" in the result line. Figures go out in milliseconds: 0.0123 s prints
  // as 12.3 ms.
  if (label.ends_with(':')) label.remove_suffix(1);
  print_result(label, fmt::format("{:.1f} ms / {:.1f} ms", *numerator * 1e3, *denominator * 1e3),
               ratio, goal_text);
}

bool run_benchmarks(int& argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  // Returns before running anything if a flag was not recognised.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  return true;
}

}  // namespace bench_support
