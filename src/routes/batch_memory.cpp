#include "routes/batch_memory.hpp"

#include <malloc.h>

namespace routes {

namespace {

// A batch this large leaves its many small blocks spread over the heap;
// without a trim the process would stay near its peak once it is freed.
constexpr std::uint64_t kTrimAfter = 16 * 1024 * 1024;

}  // namespace

BatchMemory::Hold::Hold(Hold&& other) noexcept : memory_(other.memory_), bytes_(other.bytes_) {
  other.memory_ = nullptr;
}

BatchMemory::Hold::~Hold() {
  if (!memory_) return;
  memory_->give_back(bytes_);
  if (bytes_ >= kTrimAfter) malloc_trim(0);
}

void BatchMemory::Hold::shrink_to(std::uint64_t bytes) {
  if (bytes >= bytes_) return;
  memory_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

std::optional<BatchMemory::Hold> BatchMemory::take(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  const auto place = queue_.insert(queue_.end(), ticket);
  const auto fits = [&] {
    return queue_.front() == ticket && (held_ == 0 || held_ + bytes <= limit_);
  };
  const bool room = changed_.wait_for(lock, wait_, fits);
  queue_.erase(place);
  // The next in line may fit now, or may have been waiting behind this one.
  changed_.notify_all();
  if (!room) return std::nullopt;
  held_ += bytes;
  return Hold(*this, bytes);
}

std::uint64_t BatchMemory::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t BatchMemory::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void BatchMemory::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  changed_.notify_all();
}

}  // namespace routes
