#pragma once
// A client of its own that asks GET /api/health over and over while a run
// loads the service, and keeps how long each answer took.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stress/tally.hpp"

namespace stress {

class HealthProbe {
 public:
  // Starts polling at once; answers are counted in `tally`.
  explicit HealthProbe(Tally& tally);
  // Stops polling (as stop() does).
  ~HealthProbe();

  void stop();

  std::size_t polls() const;
  Clock::duration longest() const;
  // The time that `share` (0.99 for the 99th percentile) of the polls took
  // at most.
  Clock::duration percentile(double share) const;

 private:
  void poll(std::stop_token stop);

  Tally& tally_;
  mutable std::mutex mutex_;
  std::vector<Clock::duration> times_;
  std::jthread thread_;
};

std::string milliseconds_text(Clock::duration d);

}  // namespace stress
