/*
 * Checks the store files left by a stress run against the ledger of ingest batches it sent. Ledger
 * gathers BatchRecords from many client threads under a mutex and hands out a copy. check_batches
 * and check_one_home walk that copy and use count_in to count each batch's ads per file and catch
 * altered fields. They turn those counts into at most one placement fault per batch, then scan
 * every file for ads no batch sent. Faults beyond the first ten per call are only counted, then
 * summed up in one closing line.
 */
#include "stress/ledger.hpp"

#include <unordered_set>

namespace stress {

namespace {

constexpr std::size_t kFaultsShown = 10;

enum class Home { Live, Archive, Either };

// Where a 200 batch belongs, judged by the reset window. With the reset asked at 10 s and answered
// at 12 s, a batch sent at 13 s is Live, one answered at 2 s is Archive, and one from 9 s to 11 s
// is Either. The comparisons are strict, so a batch sent exactly at 12 s is also Either.
Home expected_home(const BatchRecord& batch, const std::optional<ResetTimes>& reset) {
  if (!reset || batch.sent > reset->answered) return Home::Live;
  if (batch.answered < reset->sent) return Home::Archive;
  return Home::Either;
}

// Counts the batch's ads present in `store` and appends each present ad whose fields differ from
// fields_for of its fingerprint. Callers share `changed` across files.
std::size_t count_in(const BatchRecord& batch, const StoredAds& store,
                     std::vector<std::string>& changed) {
  std::size_t found = 0;
  for (const auto& fingerprint : batch.fingerprints) {
    const auto stored = store.find(fingerprint);
    if (stored == store.end()) continue;
    ++found;
    if (stored->second != fields_for(fingerprint)) changed.push_back(fingerprint);
  }
  return found;
}

// Expects at least one fingerprint, since it names the batch by its first; status 0 reads as
// "nothing".
std::string describe(const BatchRecord& batch) {
  return "batch " + batch.fingerprints.front() + ".. (" +
         std::to_string(batch.fingerprints.size()) + " ads, answered " +
         (batch.status ? std::to_string(batch.status) : "nothing") + ")";
}

// Why `batch` is stored wrongly, or nothing.
std::string fault_of(const BatchRecord& batch, std::size_t live, std::size_t archived,
                     const std::optional<ResetTimes>& reset) {
  const std::size_t n = batch.fingerprints.size();
  // Checked first, so a two-ad batch with one ad live and one archived reads as in both files
  // rather than half stored.
  if (live && archived) {
    return "in both files (" + std::to_string(live) + " live, " + std::to_string(archived) +
           " archived)";
  }
  const std::size_t stored = live + archived;
  if (stored != 0 && stored != n) {
    return "half stored: " + std::to_string(stored) + " of " + std::to_string(n) + " ads";
  }
  if (batch.status == 200) {
    if (stored == 0) return "missing";
    const Home home = expected_home(batch, reset);
    if (home == Home::Archive && !archived) return "in the live store, not in the archive";
    if (home == Home::Live && !live) return "in the archive, not in the live store";
  } else if (batch.status != 0 && batch.status != 500 && stored) {
    return "stored although refused";
  }
  return {};
}

// Why `batch`, found in the files with the counts `per_file`, is stored
// wrongly when the store may have been reset at any moment, or nothing.
std::string fault_in_files(const BatchRecord& batch, const std::vector<std::size_t>& per_file) {
  // homes counts files holding any of the batch's ads. Unlike fault_of, times play no part, so a
  // 200 batch may sit in any single file.
  std::size_t homes = 0;
  std::size_t stored = 0;
  for (const std::size_t n : per_file) {
    homes += n != 0;
    stored += n;
  }
  if (homes > 1) return "in " + std::to_string(homes) + " files";
  if (stored != 0 && stored != batch.fingerprints.size()) {
    return "half stored: " + std::to_string(stored) + " of " +
           std::to_string(batch.fingerprints.size()) + " ads";
  }
  if (batch.status == 200 && stored == 0) return "missing";
  if (batch.status != 200 && batch.status != 0 && batch.status != 500 && stored) {
    return "stored although refused";
  }
  return {};
}

}  // namespace

void Ledger::add(BatchRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

// Copies under the lock, so checks read a snapshot while adds may go on.
std::vector<BatchRecord> Ledger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

BatchCounts check_batches(const std::vector<BatchRecord>& records, const StoredAds& live,
                          const StoredAds* archive, const std::optional<ResetTimes>& reset,
                          std::vector<std::string>& faults) {
  // With no archive, an empty map stands in, so the counts and the unsent scan treat it as a file
  // that holds nothing.
  const StoredAds none;
  const StoredAds& archived_ads = archive ? *archive : none;
  BatchCounts counts;
  std::size_t shown = 0;
  // Every fault raises shown, but only the first kFaultsShown reach `faults`.
  const auto report = [&](std::string line) {
    if (shown++ < kFaultsShown) faults.push_back(std::move(line));
  };
  std::unordered_set<std::string> sent;
  for (const auto& batch : records) {
    sent.insert(batch.fingerprints.begin(), batch.fingerprints.end());
    std::vector<std::string> changed;
    const std::size_t in_live = count_in(batch, live, changed);
    const std::size_t in_archive = count_in(batch, archived_ads, changed);
    if (!changed.empty()) report(describe(batch) + ": ad " + changed.front() + " stored altered");
    if (auto fault = fault_of(batch, in_live, in_archive, reset); !fault.empty()) {
      report(describe(batch) + ": " + fault);
    }
    (batch.status == 200 ? counts.answered_ok : counts.not_ok) += 1;
    // Any stored ad counts here, not only a whole batch; a batch split across both files is
    // counted in both in_live and in_archive.
    if (batch.status != 200 && in_live + in_archive) ++counts.lost_kept;
    if (in_live) ++counts.in_live;
    if (in_archive) ++counts.in_archive;
  }
  for (const StoredAds* store : {&live, &archived_ads}) {
    for (const auto& [fingerprint, fields] : *store) {
      if (!sent.contains(fingerprint)) report("ad " + fingerprint + " stored, but never sent");
    }
  }
  // With 13 faults, 10 lines are kept and this adds "... and 3 more batch faults".
  if (shown > kFaultsShown) {
    faults.push_back("... and " + std::to_string(shown - kFaultsShown) + " more batch faults");
  }
  return counts;
}

std::vector<std::size_t> check_one_home(const std::vector<BatchRecord>& records,
                                        const std::vector<StoredAds>& files,
                                        std::vector<std::string>& faults) {
  std::vector<std::size_t> batches_in(files.size(), 0);
  std::size_t shown = 0;
  const auto report = [&](std::string line) {
    if (shown++ < kFaultsShown) faults.push_back(std::move(line));
  };
  std::unordered_set<std::string> sent;
  for (const auto& batch : records) {
    sent.insert(batch.fingerprints.begin(), batch.fingerprints.end());
    std::vector<std::string> changed;
    std::vector<std::size_t> per_file;
    for (std::size_t f = 0; f < files.size(); ++f) {
      per_file.push_back(count_in(batch, files[f], changed));
      batches_in[f] += per_file.back() != 0;
    }
    if (!changed.empty()) report(describe(batch) + ": ad " + changed.front() + " stored altered");
    if (auto fault = fault_in_files(batch, per_file); !fault.empty()) {
      report(describe(batch) + ": " + fault);
    }
  }
  for (const auto& file : files) {
    for (const auto& [fingerprint, fields] : file) {
      if (!sent.contains(fingerprint)) report("ad " + fingerprint + " stored, but never sent");
    }
  }
  if (shown > kFaultsShown) {
    faults.push_back("... and " + std::to_string(shown - kFaultsShown) + " more batch faults");
  }
  return batches_in;
}

}  // namespace stress
