/*
 * Writes one tab-separated result line and flushes it at once, so it reaches a pipe ahead of any
 * later output.
 */
#include "support/result_line.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace bench_support {

void print_result(std::string_view name, std::string_view figures, double ratio,
                  std::string_view goal) {
  fmt::print("@result\t{}\t{}\t{:.2f}\t{}\n", name, figures, ratio, goal);
  std::fflush(stdout);
}

}  // namespace bench_support
