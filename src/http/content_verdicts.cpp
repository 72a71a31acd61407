/*
 * Maps each file id to its latest settled verdict under one mutex. find returns a verdict only
 * when the whole version matches, so a changed file reads as unknown.
 */
#include "http/content_verdicts.hpp"

namespace http {

ContentVerdicts::ContentVerdicts(std::size_t capacity) : capacity_(capacity) {}

std::optional<bool> ContentVerdicts::find(const FileVersion& version) const {
  std::lock_guard lock(mutex_);
  const auto found = verdicts_.find(version.id());
  if (found == verdicts_.end() || !(found->second.version == version)) return std::nullopt;
  return found->second.hidden;
}

void ContentVerdicts::keep(const FileVersion& version, bool hidden,
                           std::chrono::system_clock::time_point looked_at) {
  if (capacity_ == 0 || !is_settled(version, looked_at)) return;
  std::lock_guard lock(mutex_);
  const FileId id = version.id();
  // When full and the id is new, the map's first entry is evicted. A known id is overwritten
  // without eviction.
  if (verdicts_.size() >= capacity_ && !verdicts_.contains(id)) verdicts_.erase(verdicts_.begin());
  verdicts_.insert_or_assign(id, Verdict{version, hidden});
}

}  // namespace http
