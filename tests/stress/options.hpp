#pragma once
// The stress program's command line.

#include <optional>
#include <string>

namespace stress {

struct Options {
  int seconds = 20;      // length of the load run
  int kills = 5;         // SIGKILLs of the crash run
  int requests = 10000;  // requests of every kind in the resource run
  int resets = 20;       // killed archive-resets of the reset run
  std::string only;      // "load", "crash", "reset", "resource" or "memory": that run alone
};

// Reads "--seconds N", "--kills N", "--resets N" and "--requests N" (N a positive whole
// number) and "--only RUN". On a malformed line, nullopt and `error` says
// why.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

inline constexpr const char* kUsage =
    "usage: morvi_stress [--seconds N] [--kills N] [--resets N] [--requests N] [--only RUN]\n"
    "  --seconds N   length of the load run (default 20)\n"
    "  --kills N     SIGKILLs of the crash run (default 5)\n"
    "  --resets N    killed archive-resets of the reset run (default 20)\n"
    "  --requests N  requests of every kind in the resource run (default 10000)\n"
    "  --only RUN    only that run: load, crash, reset, resource or memory\n";

}  // namespace stress
