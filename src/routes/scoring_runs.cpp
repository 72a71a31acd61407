#include "routes/scoring_runs.hpp"

namespace routes {

namespace {
// What callers who shared a run hear when it stopped unexpectedly; the
// caller that ran it answers as any handler that throws.
constexpr const char* kRunStopped = "Internal server error";
}  // namespace

ScoringRuns::Outcome ScoringRuns::share(const std::function<Outcome()>& run) {
  std::unique_lock lock(mutex_);
  if (!next_) next_ = std::make_shared<Run>();
  const auto mine = next_;
  ++waiting_;
  ended_.wait(lock, [&] { return mine->outcome || (!running_ && next_ == mine); });
  --waiting_;
  if (mine->outcome) return *mine->outcome;

  running_ = true;
  next_.reset();
  ++started_;
  lock.unlock();
  const auto finish = [&](Outcome outcome) {
    const std::lock_guard relock(mutex_);
    mine->outcome = std::move(outcome);
    running_ = false;
    ended_.notify_all();
  };
  try {
    Outcome outcome = run();
    finish(outcome);
    return outcome;
  } catch (...) {
    finish(scorer::RunFailure(scorer::PassFailure{kRunStopped}));
    throw;
  }
}

std::uint64_t ScoringRuns::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

std::size_t ScoringRuns::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace routes
