/*
 * Builds a file's version from its stat record and compares versions field by field, both times to
 * the nanosecond; is_settled trusts a version only once its change time lies a second or more
 * behind the moment of looking, and FileIdHash mixes inode and device for unordered containers.
 */
#include "http/file_version.hpp"

#include <functional>

namespace http {

namespace {

constexpr auto kSettleTime = std::chrono::seconds(1);

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::chrono::system_clock::time_point time_point_of(const timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

std::size_t FileIdHash::operator()(const FileId& id) const {
  return std::hash<ino_t>()(id.inode) * 31 + std::hash<dev_t>()(id.device);
}

FileVersion FileVersion::of(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileVersion::operator==(const FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

bool is_settled(const FileVersion& version, std::chrono::system_clock::time_point looked_at) {
  return time_point_of(version.changed) + kSettleTime <= looked_at;
}

}  // namespace http
