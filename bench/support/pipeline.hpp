#pragma once
// Runs command-line programs as a pipeline (the first one's output feeding
// the next) without a shell, and collects the last one's standard output,
// so that a benchmark can time a tool the way a user runs it.

#include <string>
#include <vector>

namespace bench_support {

// Each command is the program (looked up in PATH) and its arguments.
// Throws when a program cannot be started or ends with a non-zero status.
std::string run_pipeline(const std::vector<std::vector<std::string>>& commands);

}  // namespace bench_support
