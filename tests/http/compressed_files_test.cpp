/*
 * Tests CompressedFiles, a store of compressed forms keyed by the file version each form was made
 * from, within a byte budget set at construction. keep() stores a form for a version, with the
 * current time passed in. find() returns the form only for that exact version, and bytes() reports
 * the total held.
 */
#include "http/compressed_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/file_versions.hpp"

namespace {

using Clock = std::chrono::system_clock;

using testing_support::file_version;

// Only the size of a form matters here, since it is what counts against the budget.
std::shared_ptr<const std::string> form(std::size_t size, char fill = 'z') {
  return std::make_shared<const std::string>(size, fill);
}

const Clock::time_point kNow = Clock::now();
// One hour back is far enough that keep() does not treat the file as just changed.
const Clock::time_point kLongAgo = kNow - std::chrono::hours(1);

TEST(CompressedFiles, FindsOnlyTheVersionAFormWasMadeFrom) {
  http::CompressedFiles files(1024);
  const auto kept = file_version(7, 100, kLongAgo);
  const auto compressed = form(40);
  files.keep(kept, compressed, kNow);
  EXPECT_EQ(files.find(kept), compressed);

  for (const auto& other : testing_support::other_versions_of(kept)) {
    EXPECT_EQ(files.find(other), nullptr);
  }
}

// A change within the clock's coarse step may leave the file's times as they
// were; a form made from a file changed just before it was read is not kept.
TEST(CompressedFiles, KeepsNoFormOfAFileJustChanged) {
  http::CompressedFiles files(1024);
  // A change 200 ms before kNow is too recent, so keep() stores nothing.
  const auto fresh = file_version(7, 100, kNow - std::chrono::milliseconds(200));
  files.keep(fresh, form(40), kNow);
  EXPECT_EQ(files.find(fresh), nullptr);
  EXPECT_EQ(files.bytes(), 0u);
}

TEST(CompressedFiles, ANewerVersionReplacesTheOlderForm) {
  http::CompressedFiles files(1024);
  const auto old_version = file_version(7, 100, kLongAgo);
  // The same first two arguments with a later time make a newer version of the same file.
  const auto new_version = file_version(7, 100, kLongAgo + std::chrono::minutes(1));
  files.keep(old_version, form(40, 'o'), kNow);
  const auto newer = form(30, 'n');
  files.keep(new_version, newer, kNow);
  EXPECT_EQ(files.find(old_version), nullptr);
  EXPECT_EQ(files.find(new_version), newer);
  // Only the newer form's 30 bytes remain, not 40 plus 30.
  EXPECT_EQ(files.bytes(), 30u);
}

TEST(CompressedFiles, StaysWithinItsBudgetDroppingTheFormsKeptLongest) {
  http::CompressedFiles files(100);
  const auto first = file_version(1, 50, kLongAgo);
  const auto second = file_version(2, 50, kLongAgo);
  const auto third = file_version(3, 50, kLongAgo);
  files.keep(first, form(40), kNow);
  files.keep(second, form(40), kNow);
  // The third 40-byte form would bring the total to 120, past 100, so the form kept longest,
  // first, is dropped, leaving 80.
  files.keep(third, form(40), kNow);
  EXPECT_EQ(files.find(first), nullptr);
  EXPECT_NE(files.find(second), nullptr);
  EXPECT_NE(files.find(third), nullptr);
  EXPECT_EQ(files.bytes(), 80u);

  // A form larger than the whole budget is not kept and drops nothing.
  files.keep(file_version(4, 500, kLongAgo), form(101), kNow);
  EXPECT_EQ(files.find(file_version(4, 500, kLongAgo)), nullptr);
  EXPECT_EQ(files.bytes(), 80u);
}

}  // namespace
