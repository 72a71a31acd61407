// morvi_stress: the real morvi-core under load, under SIGKILL, and over many
// requests, checked afterwards through its store files and /proc. It needs
// 127.0.0.1:8900: as root it takes a network namespace of its own, otherwise
// it refuses to run while the port is taken. Exits 1 when a check failed
// (keeping the service's logs and files), 2 when it could not run.

#include <cstdio>
#include <string>
#include <utility>

#include "stress/options.hpp"
#include "stress/runs.hpp"
#include "stress/service.hpp"
#include "support/isolated_network.hpp"
#include "support/temp_dir.hpp"

namespace {

void print(const stress::RunReport& report) {
  std::printf("== %s: %s\n", report.name.c_str(), report.faults.empty() ? "passed" : "FAILED");
  for (const auto& line : report.lines) std::printf("  %s\n", line.c_str());
  for (const auto& fault : report.faults) std::printf("  FAULT: %s\n", fault.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = stress::parse_options(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "morvi_stress: %s\n%s", error.c_str(), stress::kUsage);
    return 2;
  }
  if (!testing_support::isolate_network() && testing_support::port_taken(stress::kPort)) {
    std::fputs(
        "morvi_stress: 127.0.0.1:8900 is taken by another program: stop it, or run as root so "
        "that the stress program runs in a network namespace of its own\n",
        stderr);
    return 2;
  }

  testing_support::TempDir dir;
  std::size_t faults = 0;
  const std::pair<const char*, decltype(&stress::load_run)> runs[] = {
      {"load run", stress::load_run},     {"crash run", stress::crash_run},
      {"reset run", stress::reset_run},   {"resource run", stress::resource_run},
      {"memory run", stress::memory_run},
  };
  for (const auto& [name, run] : runs) {
    if (!options->only.empty() && options->only + " run" != name) continue;
    stress::RunReport report{name, {}, {}};
    try {
      report = run(*options, dir.path());
    } catch (const std::exception& e) {
      report.faults.push_back(std::string("could not be carried out: ") + e.what());
    }
    print(report);
    faults += report.faults.size();
  }
  if (faults) {
    dir.keep();
    std::printf("morvi_stress: %zu checks FAILED; the service's logs and files are kept in %s\n",
                faults, dir.path().c_str());
    return 1;
  }
  std::puts("morvi_stress: every check passed");
  return 0;
}
