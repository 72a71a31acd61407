/*
 * Checks a bounded store of boolean verdicts keyed by a file version. keep() records a verdict for
 * a version at a given current time, and find() returns it as an optional that is empty when no
 * verdict applies. The tests cover exact version matching, the refusal to keep a verdict on a file
 * changed just before, replacement by a newer version of the same inode, and the cap on how many
 * verdicts are held.
 */
#include "http/content_verdicts.hpp"

#include <gtest/gtest.h>

#include "support/file_versions.hpp"

namespace {

using Clock = std::chrono::system_clock;

using testing_support::file_version;

const Clock::time_point kNow = Clock::now();
// An hour before kNow, so versions stamped with it count as settled, unlike the 200 ms-old version
// in KeepsNoVerdictOnAFileJustChanged.
const Clock::time_point kLongAgo = kNow - std::chrono::hours(1);

TEST(ContentVerdicts, FindsOnlyTheVersionAVerdictWasMadeFor) {
  http::ContentVerdicts verdicts(16);
  const auto shown = file_version(7, 100, kLongAgo);
  const auto hidden = file_version(8, 100, kLongAgo);
  verdicts.keep(shown, false, kNow);
  verdicts.keep(hidden, true, kNow);
  EXPECT_EQ(verdicts.find(shown), false);
  EXPECT_EQ(verdicts.find(hidden), true);

  // A verdict matches only the exact version it was kept for, so every variant that
  // other_versions_of yields must miss, whatever the two kept verdicts were.
  for (const auto& other : testing_support::other_versions_of(shown)) {
    EXPECT_EQ(verdicts.find(other), std::nullopt);
  }
}

// A change within the clock's coarse step may leave the file's times as they
// were; a verdict on a file changed just before it was read is not kept.
TEST(ContentVerdicts, KeepsNoVerdictOnAFileJustChanged) {
  http::ContentVerdicts verdicts(16);
  const auto fresh = file_version(7, 100, kNow - std::chrono::milliseconds(200));
  verdicts.keep(fresh, false, kNow);
  EXPECT_EQ(verdicts.find(fresh), std::nullopt);
}

TEST(ContentVerdicts, AVerdictOnANewerVersionReplacesTheOlder) {
  http::ContentVerdicts verdicts(16);
  const auto old_version = file_version(7, 100, kLongAgo);
  // Same first two arguments as old_version, with a time one minute later, so keeping its verdict
  // must drop the older version's verdict rather than hold both.
  const auto new_version = file_version(7, 100, kLongAgo + std::chrono::minutes(1));
  verdicts.keep(old_version, false, kNow);
  verdicts.keep(new_version, true, kNow);
  EXPECT_EQ(verdicts.find(old_version), std::nullopt);
  EXPECT_EQ(verdicts.find(new_version), true);
}

TEST(ContentVerdicts, KeepsNoMoreThanItsCapacity) {
  constexpr std::size_t kCapacity = 4;
  http::ContentVerdicts verdicts(kCapacity);
  // Twelve distinct inodes go into four slots. The final count must be exactly four, so the store
  // neither keeps more than its capacity nor evicts more than it needs to.
  for (ino_t inode = 1; inode <= 3 * kCapacity; ++inode) {
    verdicts.keep(file_version(inode, 10, kLongAgo), false, kNow);
    // The verdict just kept is always found.
    EXPECT_EQ(verdicts.find(file_version(inode, 10, kLongAgo)), false);
  }
  std::size_t found = 0;
  for (ino_t inode = 1; inode <= 3 * kCapacity; ++inode) {
    found += verdicts.find(file_version(inode, 10, kLongAgo)).has_value() ? 1 : 0;
  }
  EXPECT_EQ(found, kCapacity);
}

}  // namespace
