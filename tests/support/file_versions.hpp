#pragma once
// File versions for the tests of what is kept per version of a file.

#include <chrono>
#include <vector>

#include "http/file_version.hpp"

namespace testing_support {

// A version of a file on device 1 last changed at `changed_at`.
inline http::FileVersion file_version(ino_t inode, off_t size,
                                      std::chrono::system_clock::time_point changed_at) {
  const auto since_epoch = changed_at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec time{
      seconds.count(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()};
  return {.device = 1, .inode = inode, .size = size, .modified = time, .changed = time};
}

// Versions that differ from `version` in one thing each: device, inode,
// size, modification time, and change time by a nanosecond (a write within
// the same second, even one that leaves the size and the modification time
// as they were).
inline std::vector<http::FileVersion> other_versions_of(const http::FileVersion& version) {
  std::vector<http::FileVersion> others(5, version);
  others[0].device += 1;
  others[1].inode += 1000;
  others[2].size += 1;
  others[3].modified.tv_nsec += 1;
  others[4].changed.tv_nsec += 1;
  return others;
}

}  // namespace testing_support
