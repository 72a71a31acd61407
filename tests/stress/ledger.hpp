#pragma once
// Every ingest batch a run sent, with its answer and when it was sent and
// answered, and the checks of the store files against it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stress/store_check.hpp"
#include "stress/tally.hpp"

namespace stress {

struct BatchRecord {
  std::vector<std::string> fingerprints;
  int status = 0;  // 0: no answer came (the connection broke)
  Clock::time_point sent;
  Clock::time_point answered;  // or when the connection broke
};

class Ledger {
 public:
  void add(BatchRecord record);
  std::vector<BatchRecord> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<BatchRecord> records_;
};

// When the archive-reset request was sent and its answer came.
struct ResetTimes {
  Clock::time_point sent;
  Clock::time_point answered;
};

struct BatchCounts {
  std::size_t answered_ok = 0;
  std::size_t not_ok = 0;      // answered with another status, or not at all
  std::size_t lost_kept = 0;   // of those, stored whole all the same
  std::size_t in_live = 0;     // batches stored in the live file
  std::size_t in_archive = 0;  // batches stored in the archive
};

// Checks every batch against the live store and, when a reset ran, the
// archive it wrote. A batch is one transaction, so each is stored whole in
// one of the files, with the fields sent, or not at all:
// - answered 200: stored, and in the archive when the answer came before
//   the reset was asked for, in the live store when it was sent after the
//   reset had answered; one that overlapped the reset may be in either;
// - answered 4xx or 503 (refused before the store was touched): not stored;
// - answered 500 or not at all: stored whole or not at all.
// No other ad of the run's prefix may be stored. Appends one line per fault
// (a few at most per kind) to `faults`.
BatchCounts check_batches(const std::vector<BatchRecord>& records, const StoredAds& live,
                          const StoredAds* archive, const std::optional<ResetTimes>& reset,
                          std::vector<std::string>& faults);

// The same for a store that was reset many times, with kills at any moment:
// `files` are the live store and every archive. Each batch is stored whole
// in exactly one of them when it was answered 200, in at most one otherwise
// (none when refused before the store was touched), with the fields sent;
// no ad is stored that was not sent. Returns how many batches each file
// holds, in the order of `files`.
std::vector<std::size_t> check_one_home(const std::vector<BatchRecord>& records,
                                        const std::vector<StoredAds>& files,
                                        std::vector<std::string>& faults);

}  // namespace stress
