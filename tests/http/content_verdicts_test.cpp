#include "http/content_verdicts.hpp"

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::system_clock;

// A version of a file last changed at `changed_at`.
http::FileVersion version(ino_t inode, off_t size, Clock::time_point changed_at) {
  const auto since_epoch = changed_at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec time{
      seconds.count(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()};
  return {.device = 1, .inode = inode, .size = size, .modified = time, .changed = time};
}

const Clock::time_point kNow = Clock::now();
const Clock::time_point kLongAgo = kNow - std::chrono::hours(1);

TEST(ContentVerdicts, FindsOnlyTheVersionAVerdictWasMadeFor) {
  http::ContentVerdicts verdicts(16);
  const auto shown = version(7, 100, kLongAgo);
  const auto hidden = version(8, 100, kLongAgo);
  verdicts.keep(shown, false, kNow);
  verdicts.keep(hidden, true, kNow);
  EXPECT_EQ(verdicts.find(shown), false);
  EXPECT_EQ(verdicts.find(hidden), true);

  auto other_device = shown;
  other_device.device = 2;
  auto other_inode = shown;
  other_inode.inode = 9;
  auto other_size = shown;
  other_size.size = 101;
  auto modified = shown;
  modified.modified.tv_nsec += 1;
  // A write within the same second, even one that leaves the size and the
  // modification time as they were.
  auto changed = shown;
  changed.changed.tv_nsec += 1;
  for (const auto& other : {other_device, other_inode, other_size, modified, changed}) {
    EXPECT_EQ(verdicts.find(other), std::nullopt);
  }
}

// A change within the clock's coarse step may leave the file's times as they
// were; a verdict on a file changed just before it was read is not kept.
TEST(ContentVerdicts, KeepsNoVerdictOnAFileJustChanged) {
  http::ContentVerdicts verdicts(16);
  const auto fresh = version(7, 100, kNow - std::chrono::milliseconds(200));
  verdicts.keep(fresh, false, kNow);
  EXPECT_EQ(verdicts.find(fresh), std::nullopt);
}

TEST(ContentVerdicts, AVerdictOnANewerVersionReplacesTheOlder) {
  http::ContentVerdicts verdicts(16);
  const auto old_version = version(7, 100, kLongAgo);
  const auto new_version = version(7, 100, kLongAgo + std::chrono::minutes(1));
  verdicts.keep(old_version, false, kNow);
  verdicts.keep(new_version, true, kNow);
  EXPECT_EQ(verdicts.find(old_version), std::nullopt);
  EXPECT_EQ(verdicts.find(new_version), true);
}

TEST(ContentVerdicts, KeepsNoMoreThanItsCapacity) {
  constexpr std::size_t kCapacity = 4;
  http::ContentVerdicts verdicts(kCapacity);
  for (ino_t inode = 1; inode <= 3 * kCapacity; ++inode) {
    verdicts.keep(version(inode, 10, kLongAgo), false, kNow);
    // The verdict just kept is always found.
    EXPECT_EQ(verdicts.find(version(inode, 10, kLongAgo)), false);
  }
  std::size_t found = 0;
  for (ino_t inode = 1; inode <= 3 * kCapacity; ++inode) {
    found += verdicts.find(version(inode, 10, kLongAgo)).has_value() ? 1 : 0;
  }
  EXPECT_EQ(found, kCapacity);
}

}  // namespace
