#include "http/compressed_files.hpp"

#include <functional>
#include <mutex>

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

FileVersion FileVersion::of(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileVersion::operator==(const FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::size_t CompressedFiles::FileIdHash::operator()(const FileId& id) const {
  return std::hash<ino_t>()(id.inode) * 31 + std::hash<dev_t>()(id.device);
}

CompressedFiles::CompressedFiles(std::size_t byte_budget) : byte_budget_(byte_budget) {}

std::shared_ptr<const std::string> CompressedFiles::find(const FileVersion& version) const {
  std::shared_lock lock(mutex_);
  const auto found = by_file_.find(id_of(version));
  if (found == by_file_.end() || !(found->second->version == version)) return nullptr;
  return found->second->compressed;
}

void CompressedFiles::keep(const FileVersion& version,
                           std::shared_ptr<const std::string> compressed,
                           std::chrono::system_clock::time_point looked_at) {
  if (time_point_of(version.changed) + kSettleTime > looked_at) return;
  if (!compressed || compressed->size() > byte_budget_) return;
  std::lock_guard lock(mutex_);
  const FileId id = id_of(version);
  if (const auto found = by_file_.find(id); found != by_file_.end()) drop(found->second);
  bytes_ += compressed->size();
  forms_.push_front({version, std::move(compressed)});
  by_file_.emplace(id, forms_.begin());
  while (bytes_ > byte_budget_) drop(std::prev(forms_.end()));
}

std::size_t CompressedFiles::bytes() const {
  std::shared_lock lock(mutex_);
  return bytes_;
}

void CompressedFiles::drop(Forms::iterator form) {
  bytes_ -= form->compressed->size();
  by_file_.erase(id_of(form->version));
  forms_.erase(form);
}

}  // namespace http
