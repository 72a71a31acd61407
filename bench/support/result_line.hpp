#pragma once
// The one line per compared figure that bench/report.sh collects from every
// benchmark's output: "@result", the case, the two figures compared, their
// ratio and the goal, separated by tabs. The goal reads "<= 1.30", "< 1" or
// ">= 6.00": how the ratio must compare with the number.

#include <string_view>

namespace bench_support {

void print_result(std::string_view name, std::string_view figures, double ratio,
                  std::string_view goal);

}  // namespace bench_support
