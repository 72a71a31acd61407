/*
 * Keeps compressed forms in a list, newest first, with a map from file id to list position. find
 * returns a form only for a fully matching version, under a shared lock. keep replaces a file's
 * older form and evicts from the list's tail until the byte total fits.
 */
#include "http/compressed_files.hpp"

#include <mutex>

namespace http {

CompressedFiles::CompressedFiles(std::size_t byte_budget) : byte_budget_(byte_budget) {}

std::shared_ptr<const std::string> CompressedFiles::find(const FileVersion& version) const {
  std::shared_lock lock(mutex_);
  const auto found = by_file_.find(version.id());
  if (found == by_file_.end() || !(found->second->version == version)) return nullptr;
  return found->second->compressed;
}

void CompressedFiles::keep(const FileVersion& version,
                           std::shared_ptr<const std::string> compressed,
                           std::chrono::system_clock::time_point looked_at) {
  if (!is_settled(version, looked_at)) return;
  // A form larger than the whole budget would only push out every other form before being dropped
  // itself.
  if (!compressed || compressed->size() > byte_budget_) return;
  std::lock_guard lock(mutex_);
  const FileId id = version.id();
  // The old form goes first because emplace leaves an existing key untouched.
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
  by_file_.erase(form->version.id());
  forms_.erase(form);
}

}  // namespace http
