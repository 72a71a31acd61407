#pragma once
// The runs of the stress program. Each starts the real service on a
// data folder of its own under `dir`, and reports what it did and every
// fault it found; an exception means the run could not be carried out.

#include <filesystem>
#include <string>
#include <vector>

#include "stress/options.hpp"

namespace stress {

struct RunReport {
  std::string name;
  std::vector<std::string> lines;   // what ran, and the measures
  std::vector<std::string> faults;  // failed checks
};

// Concurrent ingests, scoring, readers, settings writes and event feeds for
// `options.seconds`, with one archive-reset halfway; then the store files
// against every batch sent, the answers, and the health latency.
RunReport load_run(const Options& options, const std::filesystem::path& dir);

// Ingests while the service is killed (SIGKILL) `options.kills` times and
// restarted on the same data folder; then the store against every batch.
RunReport crash_run(const Options& options, const std::filesystem::path& dir);

// Archive-resets of a store of some thousand ads, each ended by a SIGKILL at
// a random moment and followed by a restart, `options.resets` times; then
// every archive and the live store against every batch.
RunReport reset_run(const Options& options, const std::filesystem::path& dir);

// `options.requests` requests of every kind after a warm-up; then the
// service's open descriptors and resident memory against where they were.
RunReport resource_run(const Options& options, const std::filesystem::path& dir);

// The peak resident memory of the service over a store of 20,000 ads under
// 16 clients that mix every kind of request, over 8 clients that list 300
// ads of 1.9 MB each at once, and over 30 clients that each ingest 2 MB of
// fingerprint-only ads at once; each against its bound.
RunReport memory_run(const Options& options, const std::filesystem::path& dir);

}  // namespace stress
