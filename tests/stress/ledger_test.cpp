/*
 * Drives check_batches and check_one_home with one-batch ledgers and stores built by hand. Each
 * table row places a two-ad batch into the files, runs the check, and expects either no fault or
 * exactly one fault containing the row's text. For check_batches, a reset window from 10 s to 12 s
 * after kStart decides which file each batch's times allow.
 */
#include "stress/ledger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace stress {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// The clock's epoch; only offsets from it matter.
const Clock::time_point kStart{};
// The reset was asked for at 10 s and answered at 12 s.
const ResetTimes kReset{kStart + 10s, kStart + 12s};

// HalfLive stores only the first of the two ads, and only in the live store.
enum class Where { Nowhere, Live, Archive, Both, HalfLive };

struct Case {
  const char* name;
  int status;
  Clock::duration sent;
  Clock::duration answered;
  Where where;
  const char* fault;  // empty: no fault
};

// A batch of two ads; `where` decides which file holds which of them.
BatchRecord place(const Case& c, StoredAds& live, StoredAds& archive) {
  // Fingerprints are the case name plus -a0 and -a1, so no two cases share ads.
  BatchRecord batch{{std::string(c.name) + "-a0", std::string(c.name) + "-a1"},
                    c.status,
                    kStart + c.sent,
                    kStart + c.answered};
  for (const auto& fingerprint : batch.fingerprints) {
    const bool first = fingerprint == batch.fingerprints.front();
    if (c.where == Where::Live || c.where == Where::Both || (c.where == Where::HalfLive && first)) {
      live.emplace(fingerprint, fields_for(fingerprint));
    }
    if (c.where == Where::Archive || c.where == Where::Both) {
      archive.emplace(fingerprint, fields_for(fingerprint));
    }
  }
  return batch;
}

// Times trace through expected_home. 1 s to 2 s ends before the reset is asked, so only the
// archive is right. 13 s to 14 s starts after it answered, so only live is right. 9 s to 11 s and
// 11 s to 13 s overlap it and pass in either file, though raced-both still fails for sitting in
// two. Status 0 and 500 pass whole or absent; 503 and 422 must store nothing.
const Case kCases[] = {
    {"before-archived", 200, 1s, 2s, Where::Archive, ""},
    {"before-live", 200, 1s, 2s, Where::Live, "in the live store, not in the archive"},
    {"after-live", 200, 13s, 14s, Where::Live, ""},
    {"after-archived", 200, 13s, 14s, Where::Archive, "in the archive, not in the live store"},
    {"raced-archived", 200, 9s, 11s, Where::Archive, ""},
    {"raced-live", 200, 11s, 13s, Where::Live, ""},
    {"raced-both", 200, 9s, 13s, Where::Both, "in both files"},
    {"missing", 200, 13s, 14s, Where::Nowhere, "missing"},
    {"half", 200, 13s, 14s, Where::HalfLive, "half stored: 1 of 2"},
    {"lost-kept", 0, 13s, 14s, Where::Live, ""},
    {"lost-dropped", 0, 13s, 14s, Where::Nowhere, ""},
    {"lost-half", 0, 13s, 14s, Where::HalfLive, "half stored"},
    {"failed-kept", 500, 13s, 14s, Where::Live, ""},
    {"refused-kept", 503, 13s, 14s, Where::Live, "stored although refused"},
    {"refused-dropped", 422, 13s, 14s, Where::Nowhere, ""},
};

TEST(CheckBatches, EachBatchWholeInTheFileItsTimesAllow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StoredAds live, archive;
    const BatchRecord batch = place(c, live, archive);
    std::vector<std::string> faults;
    check_batches({batch}, live, &archive, kReset, faults);
    // A non-empty fault text demands exactly one fault line, matched by substring.
    if (*c.fault) {
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_THAT(faults[0], HasSubstr(c.fault));
    } else {
      EXPECT_EQ(faults, std::vector<std::string>());
    }
  }
}

TEST(CheckBatches, FindsAlteredAndUnsentAds) {
  const Case c{"changed", 200, 13s, 14s, Where::Live, ""};
  StoredAds live, archive;
  const BatchRecord batch = place(c, live, archive);
  // Alters a stored field of the second ad and adds an ad no batch carries. Batch faults are
  // reported before the unsent scan, which fixes the order asserted below.
  live.at(batch.fingerprints.back()).like_count += 1;
  live.emplace("stranger", fields_for("stranger"));
  std::vector<std::string> faults;
  const auto counts = check_batches({batch}, live, &archive, kReset, faults);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_THAT(faults[0], HasSubstr("changed-a1 stored altered"));
  EXPECT_THAT(faults[1], HasSubstr("stranger stored, but never sent"));
  EXPECT_EQ(counts.answered_ok, 1u);
  EXPECT_EQ(counts.in_live, 1u);
}

TEST(CheckBatches, WithoutAResetEveryBatchBelongsToTheLiveStore) {
  // Times of 1 s to 2 s would require the archive if a reset were given.
  const Case c{"early", 200, 1s, 2s, Where::Live, ""};
  StoredAds live, archive;
  const BatchRecord batch = place(c, live, archive);
  std::vector<std::string> faults;
  // With no reset, expected_home returns Live for every batch, and the null archive acts as an
  // empty file.
  check_batches({batch}, live, nullptr, std::nullopt, faults);
  EXPECT_EQ(faults, std::vector<std::string>());
}

// Three files (the live store and two archives): `homes` says which file
// holds each of a batch's two ads, -1 for none.
struct HomeCase {
  const char* name;
  int status;
  int first_home;
  int second_home;
  const char* fault;  // empty: no fault
};

// Indices 0 to 2 pick files[0] to files[2]. Two ads in different files give "in 2 files" whatever
// the status.
const HomeCase kHomeCases[] = {
    {"answered-live", 200, 0, 0, ""},
    {"answered-archived", 200, 2, 2, ""},
    {"answered-missing", 200, -1, -1, "missing"},
    {"answered-twice", 200, 0, 1, "in 2 files"},
    {"answered-half", 200, 1, -1, "half stored: 1 of 2"},
    {"killed-kept", 0, 1, 1, ""},
    {"killed-dropped", 0, -1, -1, ""},
    {"killed-twice", 0, 1, 2, "in 2 files"},
    {"failed-kept", 500, 0, 0, ""},
    {"refused-kept", 503, 0, 0, "stored although refused"},
};

TEST(CheckOneHome, EachBatchWholeInOneFileAtMost) {
  for (const HomeCase& c : kHomeCases) {
    SCOPED_TRACE(c.name);
    std::vector<StoredAds> files(3);
    // Both times are kStart, since check_one_home never reads them.
    const BatchRecord batch{
        {std::string(c.name) + "-a0", std::string(c.name) + "-a1"}, c.status, kStart, kStart};
    for (const auto& [fingerprint, home] :
         {std::pair{batch.fingerprints[0], c.first_home}, {batch.fingerprints[1], c.second_home}}) {
      if (home >= 0) files[home].emplace(fingerprint, fields_for(fingerprint));
    }
    std::vector<std::string> faults;
    check_one_home({batch}, files, faults);
    if (*c.fault) {
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_THAT(faults[0], HasSubstr(c.fault));
    } else {
      EXPECT_EQ(faults, std::vector<std::string>());
    }
  }
}

}  // namespace
}  // namespace stress
