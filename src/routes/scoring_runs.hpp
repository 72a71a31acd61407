#pragma once
// Scoring runs (the pass and the renumbering after it) one at a time. A
// caller that comes while a run goes on waits for the next run, which starts
// when the current one ends and answers every caller that came in the
// meantime. However many call at once, at most two runs follow, and every
// answer comes from a run that began after its call. Waiting callers hold
// no connection.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/system/result.hpp>

#include "scorer/score_and_rank.hpp"

namespace routes {

class ScoringRuns {
 public:
  using Outcome = boost::system::result<std::uint64_t, scorer::RunFailure>;

  // Runs `run` on this thread, or waits until a run that began after this
  // call has ended, and returns that run's outcome. Blocks: only on the
  // blocking pool.
  Outcome share(const std::function<Outcome()>& run);

  // Runs begun so far, and callers waiting for one to begin or end; for
  // tests and diagnostics.
  std::uint64_t started() const;
  std::size_t waiting() const;

 private:
  struct Run {
    std::optional<Outcome> outcome;
  };

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  // The run that callers who come now will share; it begins when the
  // current one ends.
  std::shared_ptr<Run> next_;
  std::uint64_t started_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace routes
