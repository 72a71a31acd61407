/*
 * Runs one thread that asks GET /api/health every 5 ms until stopped. Each answer or broken
 * request goes to the shared Tally. Each answer's duration is stored under a mutex, so polls,
 * longest and percentile can be read while the thread is still running.
 */
#include "stress/health_probe.hpp"

#include <algorithm>
#include <cstdio>

#include "stress/service.hpp"
#include "support/http_client.hpp"

namespace stress {

namespace {

constexpr auto kPause = std::chrono::milliseconds(5);
// A fresh connection now and then, so that the probe meets more than one
// of the server's threads.
constexpr std::size_t kPollsPerConnection = 100;

}  // namespace

// The thread starts at once in the initializer list. It can use tally_ and mutex_ because those
// members come first in the class.
HealthProbe::HealthProbe(Tally& tally)
    : tally_(tally), thread_([this](std::stop_token stop) { poll(stop); }) {}

HealthProbe::~HealthProbe() {
  stop();
}

void HealthProbe::stop() {
  // Once joined, thread_ is no longer joinable, so calling stop again, as the destructor does, has
  // no effect.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void HealthProbe::poll(std::stop_token stop) {
  testing_support::HttpClient client(kPort);
  for (std::size_t n = 1; !stop.stop_requested(); ++n) {
    const auto start = Clock::now();
    // The time is taken before the request, so a slow connect counts in the answer's time.
    try {
      const auto answer = client.get("/api/health");
      const auto took = Clock::now() - start;
      tally_.record("GET /api/health", answer, took);
      std::lock_guard lock(mutex_);
      times_.push_back(took);
    } catch (const std::exception& e) {
      tally_.record_broken("GET /api/health", e.what());
      client.close();
    }
    if (n % kPollsPerConnection == 0) client.close();
    std::this_thread::sleep_for(kPause);
  }
}

std::size_t HealthProbe::polls() const {
  std::lock_guard lock(mutex_);
  return times_.size();
}

Clock::duration HealthProbe::longest() const {
  std::lock_guard lock(mutex_);
  return times_.empty() ? Clock::duration() : *std::max_element(times_.begin(), times_.end());
}

Clock::duration HealthProbe::percentile(double share) const {
  std::lock_guard lock(mutex_);
  if (times_.empty()) return {};
  auto sorted = times_;
  // The index is share·(n − 1), rounded down. With 201 polls and 0.99 it is 198. The selection
  // runs on a copy, under the lock, so times_ keeps its order.
  const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  return sorted[at];
}

std::string milliseconds_text(Clock::duration d) {
  char text[32];
  // For example, 1.25 ms prints as "1.2 ms" or "1.3 ms" by printf rounding, and 0 prints as "0.0
  // ms".
  std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
  return text;
}

}  // namespace stress
