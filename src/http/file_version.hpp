#pragma once
// One version of a file, as far as what it holds goes: the same device and
// inode, size, modification time and change time. The change time is set by
// the system on every write, truncation, touch, chmod, link or rename and
// cannot be set back, so a file that changed never matches a version taken
// before, once the version has settled (see is_settled).

#include <sys/stat.h>

#include <chrono>
#include <cstddef>

namespace http {

// A file whatever its names.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const;
};

struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileVersion of(const struct stat& status);
  FileId id() const { return {device, inode}; }
  bool operator==(const FileVersion& other) const;
};

// Whether what was read of a file after `looked_at` may be remembered for
// `version`: the clock behind the file times is coarse, so a change made
// within a step of it may leave them as they were. A version changed at
// least a second before the file was looked at has settled.
bool is_settled(const FileVersion& version, std::chrono::system_clock::time_point looked_at);

}  // namespace http
